// shared_object_fault on a small sound shared object with damaged and cut
// headers: it must never read outside the bytes, and whatever it accepts
// must have its program headers and segments inside the file.
#include <elf.h>

#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/dynamic_library.h"

namespace {

// The program headers follow the ELF header directly; sound_library writes its two entries here
// and puts the dynamic table right after them.
constexpr std::size_t kPhOff = sizeof(Elf64_Ehdr);

std::vector<std::uint8_t> sound_library() {
    // The buffer starts as zeros and the dynamic entries are never filled in, so all four have the
    // tag DT_NULL, which ends the table at its first entry.
    std::vector<std::uint8_t> out(kPhOff + 2 * sizeof(Elf64_Phdr) + 4 * sizeof(Elf64_Dyn), 0);
    Elf64_Ehdr eh{};
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS64;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = ET_DYN;
    eh.e_machine = EM_X86_64;
    eh.e_version = EV_CURRENT;
    eh.e_phoff = kPhOff;
    eh.e_ehsize = sizeof(Elf64_Ehdr);
    eh.e_phentsize = sizeof(Elf64_Phdr);
    eh.e_phnum = 2;
    std::memcpy(out.data(), &eh, sizeof eh);
    // This segment maps the whole file at address 0, which is why the dynamic segment below can
    // use one number as both its file offset and its address.
    Elf64_Phdr load{PT_LOAD, PF_R, 0, 0, 0, out.size(), out.size(), 0x1000};
    const std::uint64_t dyn_at = kPhOff + 2 * sizeof(Elf64_Phdr);
    Elf64_Phdr dyn{PT_DYNAMIC, PF_R, dyn_at, dyn_at, dyn_at, 4 * sizeof(Elf64_Dyn), 4 * sizeof(Elf64_Dyn), 8};
    std::memcpy(out.data() + kPhOff, &load, sizeof load);
    std::memcpy(out.data() + kPhOff + sizeof load, &dyn, sizeof dyn);
    return out;
}

// Compares by subtraction because off + len could wrap: offset 8 with a length of 2^64 - 1 would
// sum to 7 and seem to fit. The first test keeps size - off from going below zero.
bool inside(std::uint64_t off, std::uint64_t len, std::uint64_t size) { return off <= size && len <= size - off; }

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t n = fuzz::iterations(argc, argv, 3000000);
    const std::vector<std::uint8_t> seed = sound_library();
    // A refused seed would leave the loop with hardly anything accepted, and the checks behind
    // acceptance would go unused.
    if (!corvantel::platform::shared_object_fault(seed.data(), seed.size()).empty())
        fuzz::fail("overlay_library", "the sound seed is refused", 0);
    fuzz::Rng rng(0x5eed0f11b0a7ull);
    std::uint64_t accepted = 0;
    for (std::uint64_t it = 0; it < n; ++it) {
        std::vector<std::uint8_t> bytes = seed;
        const std::uint32_t edits = 1 + rng.below(4);
        for (std::uint32_t e = 0; e < edits; ++e) {
            const std::size_t at = rng.below(static_cast<std::uint32_t>(bytes.size()));
            switch (rng.below(3)) {
                case 0: bytes[at] = static_cast<std::uint8_t>(rng()); break;
                case 1:
                    // All eight bytes must fit behind the position, otherwise the edit is skipped.
                    // The random shift of 0 to 63 yields small numbers as well as huge ones.
                    if (at + 8 <= bytes.size()) fuzz::plant_le(bytes, at, rng() >> rng.below(64), 8);
                    break;
                default: bytes.resize(at); break;
            }
            // A cut at 0 leaves no byte for the next edit to choose, so the round ends and the
            // empty input is tested as it is.
            if (bytes.empty()) break;
        }
        // An exact-size heap copy, so a read past the end is caught.
        std::vector<std::uint8_t> exact(bytes.begin(), bytes.end());
        exact.shrink_to_fit();
        const std::string fault = corvantel::platform::shared_object_fault(exact.data(), exact.size());
        if (!fault.empty()) continue;
        ++accepted;
        Elf64_Ehdr eh;
        // Copying avoids reading a structure from an address that may not be aligned for it. It
        // counts on an accepted input holding at least a full ELF header.
        std::memcpy(&eh, exact.data(), sizeof eh);
        // The table is checked as a whole before the loop reads its entries. The count is widened
        // first so that the product is computed in 64 bits.
        if (!inside(eh.e_phoff, std::uint64_t{eh.e_phnum} * sizeof(Elf64_Phdr), exact.size()))
            fuzz::fail("overlay_library", "accepted program headers outside the file", it);
        for (unsigned i = 0; i < eh.e_phnum; ++i) {
            Elf64_Phdr ph;
            std::memcpy(&ph, exact.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
            // Only loadable and dynamic segments must lie inside; entries of other types may carry
            // any offset and still be accepted.
            if ((ph.p_type == PT_LOAD || ph.p_type == PT_DYNAMIC) && !inside(ph.p_offset, ph.p_filesz, exact.size()))
                fuzz::fail("overlay_library", "accepted a segment outside the file", it);
        }
    }
    std::printf("overlay_library: %llu iterations, %llu accepted\n", static_cast<unsigned long long>(n),
                static_cast<unsigned long long>(accepted));
    return 0;
}
