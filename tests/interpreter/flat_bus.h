#pragma once
// A tests-only armv4t::Bus over one byte array at a base address, with
// configurable timing answers and a log of every data access. Accesses
// outside the array are counted (and read as 0) so that tests can prove the
// interpreter stays within what it was given.
#include <cstdint>
#include <cstring>
#include <vector>

#include "armv4t/bus.h"

namespace interp_test {

struct BusAccess {
    char kind;  // 'r' read, 'w' write
    std::uint8_t size;
    std::uint32_t address;
    std::uint32_t value;
    bool operator==(const BusAccess&) const = default;
};

class FlatBus : public armv4t::Bus {
public:
    FlatBus(std::uint32_t base, std::size_t size) : base_(base), mem_(size, 0) {}

    // Timing answers. access_cycles = 1 + (sequential ? data_s : data_n);
    // wait_states = fetch_s/fetch_n (halfword and word alike);
    // prefetch_cycles = cycles + prefetch_delta when modelled.
    std::uint32_t data_n = 0, data_s = 0, fetch_n = 0, fetch_s = 0;
    bool model_prefetch = false;
    std::int32_t prefetch_delta = 0;
    bool log_accesses = true;

    std::vector<BusAccess> log;
    std::vector<std::uint32_t> prefetch_queries;  // the cycles argument of each prefetch query
    std::uint32_t outside = 0;                    // accesses that missed the array
    std::uint32_t wait_queries = 0;

    std::uint32_t base() const { return base_; }
    std::vector<std::uint8_t>& memory() { return mem_; }

    void load(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) poke8(address + static_cast<std::uint32_t>(i), bytes[i]);
    }
    void poke8(std::uint32_t a, std::uint32_t v) {
        if (std::uint8_t* p = at(a, 1)) *p = static_cast<std::uint8_t>(v);
    }
    void poke16(std::uint32_t a, std::uint32_t v) {
        poke8(a, v);
        poke8(a + 1, v >> 8);
    }
    void poke32(std::uint32_t a, std::uint32_t v) {
        poke16(a, v);
        poke16(a + 2, v >> 16);
    }
    std::uint32_t peek8(std::uint32_t a) {
        const std::uint8_t* p = at(a, 1);
        return p ? *p : 0u;
    }
    std::uint32_t peek16(std::uint32_t a) { return peek8(a) | (peek8(a + 1) << 8); }
    std::uint32_t peek32(std::uint32_t a) { return peek16(a) | (peek16(a + 2) << 16); }

    std::uint32_t read8(std::uint32_t a) override { return record('r', 1, a, checked(a, 1) ? peek8(a) : 0u); }
    std::uint32_t read16(std::uint32_t a) override { return record('r', 2, a, checked(a, 2) ? peek16(a) : 0u); }
    std::uint32_t read32(std::uint32_t a) override { return record('r', 4, a, checked(a, 4) ? peek32(a) : 0u); }
    void write8(std::uint32_t a, std::uint32_t v) override {
        record('w', 1, a, v);
        if (checked(a, 1)) poke8(a, v);
    }
    void write16(std::uint32_t a, std::uint32_t v) override {
        record('w', 2, a, v);
        if (checked(a, 2)) poke16(a, v);
    }
    void write32(std::uint32_t a, std::uint32_t v) override {
        record('w', 4, a, v);
        if (checked(a, 4)) poke32(a, v);
    }

    std::uint32_t access_cycles(std::uint32_t, std::uint8_t, bool sequential) override {
        return 1 + (sequential ? data_s : data_n);
    }
    std::uint32_t wait_states(std::uint32_t, bool, bool sequential) override {
        ++wait_queries;
        return sequential ? fetch_s : fetch_n;
    }
    std::uint32_t prefetch_cycles(std::uint32_t cycles, std::uint32_t, bool) override {
        prefetch_queries.push_back(cycles);
        return model_prefetch ? static_cast<std::uint32_t>(static_cast<std::int32_t>(cycles) + prefetch_delta) : cycles;
    }
    bool has_prefetch_model() const override { return model_prefetch; }

private:
    std::uint8_t* at(std::uint32_t a, std::uint32_t n) {
        if (a < base_ || std::uint64_t{a - base_} + n > mem_.size()) return nullptr;
        return &mem_[a - base_];
    }
    bool checked(std::uint32_t a, std::uint32_t n) {
        if (at(a, n)) return true;
        ++outside;
        return false;
    }
    std::uint32_t record(char kind, std::uint8_t size, std::uint32_t a, std::uint32_t v) {
        if (log_accesses) log.push_back({kind, size, a, v});
        return v;
    }

    std::uint32_t base_;
    std::vector<std::uint8_t> mem_;
};

}  // namespace interp_test
