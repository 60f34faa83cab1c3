#pragma once
// Mod state providers: plug-in state that travels in every snapshot's
// "MODS" section, one payload per provider in registration order.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/snapshot/snapshot_section.h"

struct ModStateProvider {
    const char* id = nullptr;  // 1..64 bytes of a-z 0-9 - . _, first a-z or 0-9
    std::uint32_t schema_version = 0;
    void* user_data = nullptr;
    bool (*save)(void* user_data, std::vector<std::uint8_t>* out, std::string* error) = nullptr;
    bool (*check)(void* user_data, SnapshotReader* in, std::string* error) = nullptr;
    void (*load)(void* user_data, SnapshotReader* in) = nullptr;
};

class ModStateRegistry {
public:
    static constexpr std::size_t kMaxProviders = 32;
    static constexpr std::size_t kMaxIdSize = 64;
    static constexpr std::uint32_t kMaxPayloadSize = 0x400000;

    static ModStateRegistry& instance();

    bool register_provider(const ModStateProvider* provider, std::string* error);
    bool write_section(std::vector<std::uint8_t>& out, std::string* error);
    bool preflight_section(SnapshotReader in, std::string* error);
    bool apply_section(SnapshotReader in, std::string* error);
    bool read_section(SnapshotReader in, bool preflight, bool apply, std::string* error);

    std::size_t provider_count() const { return providers.size(); }
    bool closed() const { return registration_closed; }

private:
    struct Entry {
        ModStateProvider record;
        std::string id;
    };
    std::vector<Entry> providers;
    bool registration_closed = false;
};

bool register_mod_state_provider(const ModStateProvider* provider, std::string* error);

// Hands the registry to the snapshot container and the session.
void install_mod_state_registry();
