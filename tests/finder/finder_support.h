/*
 * Supplies the finder tests with their input and with lookups into their results. Compiled
 * fixtures arrive as a text symbol listing, which is parsed into records and then keyed by name so
 * that a test can turn a function name into an address and a processor state. Hand-made images
 * grow by appending encoded instructions to a builder, whose base fixes the address of its first
 * byte. The branch encoders take absolute addresses, so these must agree with that base and with
 * the bytes already appended. No encoder checks its operands: a value too wide for its field is
 * cut off or spills into neighbouring bits.
 */
#pragma once
// Helpers of the finder tests: fixture images with their nm -S symbols and
// small images assembled from instruction words in the test itself.
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/fixture_files.h"
#include "armv4t/finder/function_finder.h"

namespace finder_test {

struct Symbol {
    std::string name;
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    // Tells a listing line without a size column from one whose size is really 0.
    bool has_size = false;
    std::uint8_t thumb = 0;  // from the $a/$t mapping symbol in force
    bool data = false;       // under a $d mapping symbol
};

// "<name>.nms": nm -S -n --special-syms. Mapping symbols give each symbol's state.
inline std::vector<Symbol> read_sized_symbols(const std::string& name) {
    std::vector<Symbol> out;
    // If the file cannot be opened, the first getline fails and the result is an empty list, not
    // an error.
    std::ifstream in(quenlo::fixtures::fixture_path(name + ".nms"));
    std::string line;
    // Symbols listed before the first mapping symbol count as ARM code.
    char state = 'a';
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::vector<std::string> fields;
        for (std::string w; f >> w;) fields.push_back(w);
        // Undefined symbols have no address column, as in "U name". Skipping them also keeps stoul
        // from throwing on a field that is not a number.
        if (fields.size() < 3) continue;
        Symbol s;
        s.address = static_cast<std::uint32_t>(std::stoul(fields[0], nullptr, 16));
        // "08000010 0000000c T f" has four fields, with the size second; "08000010 T f" has three
        // and no size.
        if (fields.size() == 4) {
            s.size = static_cast<std::uint32_t>(std::stoul(fields[1], nullptr, 16));
            s.has_size = true;
        }
        s.name = fields.back();
        // A mapping symbol only switches the state for the lines after it and is not returned
        // itself. This relies on the listing being sorted by address.
        if (s.name == "$a" || s.name == "$t" || s.name == "$d") {
            state = s.name[1];
            continue;
        }
        s.thumb = state == 't';
        s.data = state == 'd';
        out.push_back(s);
    }
    return out;
}

inline std::map<std::string, Symbol> symbol_map(const std::vector<Symbol>& symbols) {
    std::map<std::string, Symbol> m;
    // When a name occurs twice, the later entry replaces the earlier one.
    for (const Symbol& s : symbols) m[s.name] = s;
    return m;
}

// Returns a pointer into f.functions, usable only while that container is left unchanged, or
// nullptr if no function has this entry in this state. The same address may be found once as ARM
// and once as Thumb.
inline const selfheal::FoundFunction* find_function(const selfheal::FunctionFinder& f, std::uint32_t entry,
                                                    std::uint8_t thumb) {
    for (const selfheal::FoundFunction& fn : f.functions)
        if (fn.entry == entry && (fn.thumb == 1) == (thumb == 1)) return &fn;
    return nullptr;
}

inline selfheal::FinderEntry seed(std::uint32_t pc, std::uint8_t thumb) { return {pc, thumb, "", 0, 0, 0}; }

// Little-endian image built from instruction words and halfwords.
struct ImageBuilder {
    std::uint32_t base;
    std::vector<std::uint8_t> bytes;
    explicit ImageBuilder(std::uint32_t b) : base(b) {}
    // Address the next appended instruction will get, handy as a branch source or target.
    std::uint32_t here() const { return base + static_cast<std::uint32_t>(bytes.size()); }
    ImageBuilder& h(std::uint16_t v) {
        bytes.push_back(static_cast<std::uint8_t>(v));
        bytes.push_back(static_cast<std::uint8_t>(v >> 8));
        return *this;
    }
    ImageBuilder& w(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    ImageBuilder& hs(std::initializer_list<std::uint16_t> list) {
        for (std::uint16_t v : list) h(v);
        return *this;
    }
    ImageBuilder& ws(std::initializer_list<std::uint32_t> list) {
        for (std::uint32_t v : list) w(v);
        return *this;
    }
    // Overwrites four bytes that already exist, for example a literal reserved earlier. The
    // address must be at least base, and the whole word must lie within bytes.
    void put_u32(std::uint32_t address, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[address - base + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    // Appends whole halfwords, so the distance should be even; an odd one ends a byte past the
    // address. Does nothing if the image already reaches it.
    void pad_to(std::uint32_t address, std::uint16_t filler = 0x46C0) {
        while (here() < address) h(filler);
    }
};

// Thumb encodings the tests use.
namespace t {
inline std::uint16_t movs(int rd, int imm) { return static_cast<std::uint16_t>(0x2000 | (rd << 8) | imm); }
inline std::uint16_t cmp(int rn, int imm) { return static_cast<std::uint16_t>(0x2800 | (rn << 8) | imm); }
// The offset counts words from the instruction's address plus 4, rounded down to a multiple of 4.
inline std::uint16_t ldr_pc(int rd, int words) { return static_cast<std::uint16_t>(0x4800 | (rd << 8) | words); }
inline std::uint16_t bx(int rm) { return static_cast<std::uint16_t>(0x4700 | (rm << 3)); }
// Bit n of list stands for rn, r0 to r7 only; LR has its own flag. push(0x10, true) gives 0xB510,
// push {r4, lr}.
inline std::uint16_t push(int list, bool lr) { return static_cast<std::uint16_t>(0xB400 | (lr ? 0x100 : 0) | list); }
inline std::uint16_t pop(int list, bool pc) { return static_cast<std::uint16_t>(0xBC00 | (pc ? 0x100 : 0) | list); }
inline constexpr std::uint16_t kNop = 0x46C0;  // mov r8, r8
inline constexpr std::uint16_t kBxLr = 0x4770;
// Unconditional B from `at` to `to`.
inline std::uint16_t b(std::uint32_t at, std::uint32_t to) {
    // Offsets count halfwords from at + 4. A branch to itself is -4 bytes, or -2 halfwords, masked
    // to 0x7FE, giving 0xE7FE. Targets must lie within -2048 to +2046 bytes of at + 4.
    return static_cast<std::uint16_t>(0xE000 | (((to - at - 4) >> 1) & 0x7FF));
}
inline std::uint16_t bcond(int cond, std::uint32_t at, std::uint32_t to) {
    // Only eight offset bits here, so the reach is -256 to +254 bytes from at + 4.
    return static_cast<std::uint16_t>(0xD000 | (cond << 8) | (((to - at - 4) >> 1) & 0xFF));
}
// BL pair from `at` to `to`.
inline std::pair<std::uint16_t, std::uint16_t> bl(std::uint32_t at, std::uint32_t to) {
    // The first halfword carries offset bits 12-22, the second bits 1-11. From base + 2 to base +
    // 12 the offset is 6, giving 0xF000 and 0xF803; they must be appended in that order.
    const std::uint32_t off = to - (at + 4);
    return {static_cast<std::uint16_t>(0xF000 | ((off >> 12) & 0x7FF)),
            static_cast<std::uint16_t>(0xF800 | ((off >> 1) & 0x7FF))};
}
}  // namespace t

// ARM encodings the tests use.
namespace a {
inline constexpr std::uint32_t kBxLr = 0xE12FFF1E;
inline constexpr std::uint32_t kNop = 0xE1A00000;       // mov r0, r0
inline constexpr std::uint32_t kPushR4Lr = 0xE92D4010;  // stmdb sp!, {r4, lr}
inline constexpr std::uint32_t kPopR4Pc = 0xE8BD8010;   // ldmia sp!, {r4, pc}
inline constexpr std::uint32_t kUndefined = 0xE7F000F0;
// The rotation field stays zero, so imm must be 0 to 255. mov_imm(4, 1) gives 0xE3A04001.
inline std::uint32_t mov_imm(int rd, int imm) { return 0xE3A00000u | (rd << 12) | imm; }
inline std::uint32_t ldr_pc(int rd, std::uint32_t at, std::uint32_t literal) {
    // Encodes an added offset only, so the literal must lie 0 to 4095 bytes after at + 8, where PC
    // reads in ARM state.
    return 0xE59F0000u | (rd << 12) | (literal - (at + 8));
}
inline std::uint32_t b(std::uint32_t at, std::uint32_t to, std::uint32_t cond = 0xE) {
    // Offsets count words from at + 8. A branch to itself is -8 bytes, or -2 words, giving
    // 0xEAFFFFFE.
    return (cond << 28) | 0x0A000000u | (((to - at - 8) >> 2) & 0xFFFFFF);
}
inline std::uint32_t bl(std::uint32_t at, std::uint32_t to) { return 0xEB000000u | (((to - at - 8) >> 2) & 0xFFFFFF); }
}  // namespace a

}  // namespace finder_test
