#pragma once
// The per-pad mappings some console ports keep in input.ini: one default
// [mapping] for every pad and one [mapping.<guid>] profile per pad used.
// A read-only spec describes one file kind; the process holds one store per
// spec (at most VUI_PAD_MAX_STORES) and writes the file after each change.
#include <cstddef>
#include <cstdint>

#define VUI_PAD_MAX_STORES 4

namespace corvantel {

struct PadBindSpec {
    const char* const* key_names;
    const char* const* default_values;
    std::int32_t key_count;  // negative: this binding layout is unusable
    std::int32_t repair_first;
    std::int32_t repair_count;
    std::int32_t default_deadzone;
    std::int32_t key_column_width;  // 0 or less: the longest key name, at least 11
    const char* header_text;
    const char* const* format_markers;  // null-terminated, or null
};

inline constexpr int kPadProfileSlots = 16;
inline constexpr int kPadKeysMax = 24;

struct PadProfile {
    char pad_key[40];
    char custom_name[64];
    std::int32_t name_custom;
    std::int32_t deadzone;
    char mapping[kPadKeysMax][48];
    std::int32_t used;
};

struct PadBindStore {
    const PadBindSpec* spec;
    char mapping[kPadKeysMax][48];
    PadProfile profiles[kPadProfileSlots];
    std::int32_t loaded;
    char path[1024];
};

PadBindStore* pad_binds_store_get(const PadBindSpec* spec, const char* path);
void pad_binds_reload(const PadBindSpec* spec, const char* path);
void pad_binds_binding_text(const PadBindSpec* spec, const char* path, const char* pad_key, std::int32_t key,
                            char* buffer, std::size_t size);
// kind 1: SDL game-controller button `code`; kind 2: axis `code` pushed in `direction`'s sign.
void pad_binds_binding_set(const PadBindSpec* spec, const char* path, const char* pad_key, std::int32_t key,
                           std::int32_t kind, std::int32_t code, std::int32_t direction);
void pad_binds_profile_reset(const PadBindSpec* spec, const char* path, const char* pad_key);
void pad_binds_profile_rename(const PadBindSpec* spec, const char* path, const char* pad_key, const char* name,
                              std::int32_t deadzone);
void pad_binds_profile_save(const PadBindSpec* spec, const char* path, const char* pad_key, const char* name,
                            std::int32_t name_custom, std::int32_t deadzone);
void pad_binds_profile_set_name(const PadBindSpec* spec, const char* path, const char* pad_key, const char* name);
void pad_binds_profile_delete(const PadBindSpec* spec, const char* path, const char* pad_key);
std::int32_t pad_binds_profile_count(const PadBindSpec* spec, const char* path);
std::int32_t pad_binds_profile_at(const PadBindSpec* spec, const char* path, std::int32_t index, char* key,
                                  std::size_t key_size, char* name, std::size_t name_size);
void pad_binds_profile_custom_name(const PadBindSpec* spec, const char* path, const char* pad_key, char* buffer,
                                   std::size_t size);
std::int32_t pad_binds_profile_name_custom(const PadBindSpec* spec, const char* path, const char* pad_key);
std::int32_t pad_binds_profile_deadzone(const PadBindSpec* spec, const char* path, const char* pad_key);

// Forgets every store (a process reset, and tests).
void pad_binds_reset_stores();

}  // namespace corvantel
