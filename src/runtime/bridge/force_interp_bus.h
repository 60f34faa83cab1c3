#pragma once
// The interpreter's view of the bus: data accesses through the execution
// core's memory helpers, so that an interpreted load or store behaves like
// one made by generated code (hardware brought up to date around I/O, the
// read-watch hook, trace events); timing questions go to the wrapped bus.
#include "armv4t/bus.h"
#include "gba/bus/gba_bus.h"
#include "runtime/memory/memory.h"

class ForceInterpBus final : public armv4t::Bus {
public:
    explicit ForceInterpBus(gba::GbaBus* wrapped) : wrapped_(wrapped) {}
    ~ForceInterpBus() override {}

    std::uint32_t read8(std::uint32_t address) override { return bus_read_u8(address); }
    std::uint32_t read16(std::uint32_t address) override { return bus_read_u16(address); }
    std::uint32_t read32(std::uint32_t address) override { return bus_read_u32(address); }
    void write8(std::uint32_t address, std::uint32_t value) override { bus_write_u8(address, value & 0xFFu); }
    void write16(std::uint32_t address, std::uint32_t value) override { bus_write_u16(address, value & 0xFFFFu); }
    void write32(std::uint32_t address, std::uint32_t value) override { bus_write_u32(address, value); }
    // The timing answers are the console bus's own table lookups, called
    // directly: they run for every interpreted instruction.
    std::uint32_t access_cycles(std::uint32_t address, std::uint8_t size, bool sequential) override {
        return wrapped_->gba::GbaBus::access_cycles(address, size, sequential);
    }
    std::uint32_t wait_states(std::uint32_t address, bool halfword, bool sequential) override {
        return wrapped_->gba::GbaBus::wait_states(address, halfword, sequential);
    }
    std::uint32_t prefetch_cycles(std::uint32_t cycles, std::uint32_t pc, bool thumb) override {
        return wrapped_->gba::GbaBus::prefetch_cycles(cycles, pc, thumb);
    }
    bool has_prefetch_model() const override { return wrapped_->gba::GbaBus::has_prefetch_model(); }
    gba::GbaBus* wrapped() const { return wrapped_; }

private:
    gba::GbaBus* wrapped_;
};
