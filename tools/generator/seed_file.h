#pragma once
// The miss-proposal files the runtime writes ([[extra_func]] and
// [[jump_table]] entries) read as seeds for the generator, with the game's
// callback registries ([[callback_registry]] name="..." addr=.. count=..: a
// table of handler addresses, bit 0 set for Thumb, 0 for an empty slot).
// Nothing of their text reaches the written sources but a registry's name,
// which must be a lower-case identifier.
#include <cstdint>
#include <string>
#include <vector>

struct GeneratorSeed {
    std::uint32_t pc = 0;
    std::uint8_t thumb = 0;
    // A case of a [[jump_table]]: the table's address (0: none) and the case.
    std::uint32_t jump_table = 0;
    std::uint32_t jump_case = 0;
    // An entry of a [[callback_registry]]: the registry's name (empty: none)
    // and the entry's index.
    std::string registry;
    std::uint32_t registry_entry = 0;
};

inline constexpr std::uint32_t kSeedJumpTableMaxCount = 4096;

// Seeds of `text` for an image of `image_size` bytes at 0x08000000; one line
// in `skipped` per entry or line left out, with its cause.
std::vector<GeneratorSeed> parse_seed_file(const std::string& text, const std::uint8_t* image, std::uint64_t image_size,
                                           std::vector<std::string>* skipped);
