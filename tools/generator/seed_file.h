#pragma once
// The miss-proposal files the runtime writes ([[extra_func]] and
// [[jump_table]] entries) read as seeds for the generator. Nothing of their
// text reaches the written sources: seeds carry addresses only.
#include <cstdint>
#include <string>
#include <vector>

struct GeneratorSeed {
    std::uint32_t pc = 0;
    std::uint8_t thumb = 0;
    // A case of a [[jump_table]]: the table's address (0: none) and the case.
    std::uint32_t jump_table = 0;
    std::uint32_t jump_case = 0;
};

inline constexpr std::uint32_t kSeedJumpTableMaxCount = 4096;

// Seeds of `text` for an image of `image_size` bytes at 0x08000000; one line
// in `skipped` per entry or line left out, with its cause.
std::vector<GeneratorSeed> parse_seed_file(const std::string& text, const std::uint8_t* image, std::uint64_t image_size,
                                           std::vector<std::string>* skipped);
