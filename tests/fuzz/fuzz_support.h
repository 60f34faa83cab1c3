#pragma once
// Scaffolding shared by the fuzz loops: the iteration count from the command
// line, the failure report that stops a run, a small xorshift generator and
// the byte edits that the payload loops make.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace fuzz {

// argv[1] as a count (decimal, 0x.. hexadecimal), else `fallback`.
inline std::uint64_t iterations(int argc, char** argv, std::uint64_t fallback) {
    return argc > 1 ? std::strtoull(argv[1], nullptr, 0) : fallback;
}

// Aborts, so that the sanitizer's report and CTest both see the failure.
[[noreturn]] inline void fail(const char* loop, const char* what, std::uint64_t iteration) {
    std::fprintf(stderr, "%s: %s at iteration %llu\n", loop, what, static_cast<unsigned long long>(iteration));
    std::abort();
}

// xorshift64 (13, 7, 17): one word of state, the same sequence everywhere.
struct Rng {
    std::uint64_t s;
    explicit constexpr Rng(std::uint64_t seed) : s(seed) {}
    std::uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    std::uint64_t operator()() { return next(); }
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
};

// A value below n from any engine giving 64-bit words; 0 when n is 0.
template <class Engine>
std::uint64_t below(Engine& engine, std::uint64_t n) {
    return n ? engine() % n : 0;
}

// One engine word per byte.
template <class Engine>
void fill_bytes(std::uint8_t* p, std::size_t n, Engine& engine) {
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(engine());
}

template <class Engine>
void fill_bytes(std::vector<std::uint8_t>& bytes, Engine& engine) {
    fill_bytes(bytes.data(), bytes.size(), engine);
}

// `width` bytes of `value`, little-endian, from `at`; what passes the end is dropped.
inline void plant_le(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t value, int width) {
    for (int b = 0; b < width && at + b < bytes.size(); ++b)
        bytes[at + b] = static_cast<std::uint8_t>(value >> (8 * b));
}

}  // namespace fuzz
