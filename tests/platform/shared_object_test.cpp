// The dynamic section of a cached library is checked before the loader
// acts on it: its tables inside the loaded segments, an end marker, no
// library search path and no needed library named by path. Libraries the
// system compilers build pass.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/dynamic_library.h"
#include "support/scratch_dir.h"

namespace {

using corvantel::platform::shared_object_fault;

// One loaded segment holding everything (file offset == address), the
// dynamic section and a string table with "libc.so.6".
struct Library {
    // With 64-byte ELF headers, 56-byte program headers and 16-byte dynamic entries, the program
    // headers start at 64, the dynamic section at 176 and the strings at 272.
    static constexpr std::uint64_t kPhOff = sizeof(Elf64_Ehdr);
    static constexpr std::uint64_t kDynAt = kPhOff + 2 * sizeof(Elf64_Phdr);
    static constexpr unsigned kDynCount = 6;
    static constexpr std::uint64_t kStrAt = kDynAt + kDynCount * sizeof(Elf64_Dyn);
    // The literal's own terminator follows the written one, so sizeof is 25 and the valid offsets
    // are 0 to 24.
    static constexpr char kStrings[] = "\0libc.so.6\0/tmp/evil.so\0";  // offsets 1 and 11
    std::vector<std::uint8_t> bytes;
    // The tests edit these entries by index, so their order matters: 0 is the needed library, 1
    // the string table, 2 its size, 3 the symbol table. The second DT_NULL lets a test overwrite
    // entry 4 and still keep an end marker. DT_SYMTAB merely borrows the string table's address,
    // which lies inside the segment.
    std::vector<Elf64_Dyn> dyn = {{DT_NEEDED, {1}},      {DT_STRTAB, {kStrAt}}, {DT_STRSZ, {sizeof kStrings}},
                                  {DT_SYMTAB, {kStrAt}}, {DT_NULL, {0}},        {DT_NULL, {0}}};
    // Used as both file and memory size of the loaded segment; by default it covers the whole
    // 297-byte image.
    std::uint64_t load_filesz = kStrAt + sizeof kStrings;

    std::vector<std::uint8_t> build() const {
        std::vector<std::uint8_t> out(kStrAt + sizeof kStrings, 0);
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
        // Offset and address are both 0, so every address in the dynamic section can be used
        // directly as an index into the built bytes.
        const Elf64_Phdr load{PT_LOAD, PF_R, 0, 0, 0, load_filesz, load_filesz, 0x1000};
        const std::uint64_t dyn_size = kDynCount * sizeof(Elf64_Dyn);
        const Elf64_Phdr dynamic{PT_DYNAMIC, PF_R, kDynAt, kDynAt, kDynAt, dyn_size, dyn_size, 8};
        std::memcpy(out.data() + kPhOff, &load, sizeof load);
        std::memcpy(out.data() + kPhOff + sizeof load, &dynamic, sizeof dynamic);
        // Entries beyond kDynCount are dropped because the string table begins right after them.
        // With fewer entries, the zeroed rest would read as DT_NULL.
        for (unsigned i = 0; i < kDynCount && i < dyn.size(); ++i)
            std::memcpy(out.data() + kDynAt + i * sizeof(Elf64_Dyn), &dyn[i], sizeof(Elf64_Dyn));
        std::memcpy(out.data() + kStrAt, kStrings, sizeof kStrings);
        return out;
    }
};

std::string fault_of(const Library& lib) {
    const std::vector<std::uint8_t> bytes = lib.build();
    return shared_object_fault(bytes.data(), bytes.size());
}

TEST(SharedObjectTest, DynamicSectionIsCheckedBeforeTheLoaderActsOnIt) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the built image is for x86-64";
#endif
    // The unedited image has to pass first; otherwise a fault reported below could come from the
    // image itself and not from the edit.
    ASSERT_EQ(fault_of(Library{}), "");
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*edit)(Library&);
        const char* fault;
    };
    // Each edit breaks one thing in an otherwise accepted image. Offset 11 selects the path string
    // and 25 is the first offset past the table. A table size of 5 leaves only bytes 0 to 4, so
    // the name at 1 reads "libc" with no null before the end.
    const Case cases[] = {
        {"needed library by path", [](Library& l) { l.dyn[0].d_un.d_val = 11; },
         "needs a library by path (/tmp/evil.so)"},
        {"run path",
         [](Library& l) {
             // Offset 1 is a valid string, so the refusal comes from the tag and not from a bad
             // offset.
             l.dyn[0] = {DT_RUNPATH, {1}};
         },
         "dynamic section names a library search path"},
        {"old run path",
         [](Library& l) {
             l.dyn[0] = {DT_RPATH, {1}};
         },
         "dynamic section names a library search path"},
        {"no end marker",
         [](Library& l) {
             // Both DT_NULL entries must go, since either one would end the section. Their
             // replacements point inside the segment and so raise no fault of their own.
             for (Elf64_Dyn& d : l.dyn)
                 if (d.d_tag == DT_NULL) d = {DT_SYMTAB, {Library::kStrAt}};
         },
         "dynamic section without an end"},
        {"name past the table", [](Library& l) { l.dyn[0].d_un.d_val = sizeof Library::kStrings; },
         "damaged dynamic string table"},
        {"name without its end", [](Library& l) { l.dyn[2].d_un.d_val = 5; }, "damaged dynamic string table"},
        {"table outside the file bytes", [](Library& l) { l.dyn[1].d_un.d_ptr = 0x100000; },
         "damaged dynamic string table"},
        {"needed without a table",
         [](Library& l) {
             // The DT_NEEDED entry stays and its name now has no table to be looked up in.
             l.dyn[1] = {DT_SYMTAB, {Library::kStrAt}};
         },
         "damaged dynamic string table"},
        {"symbols outside the segments", [](Library& l) { l.dyn[3].d_un.d_ptr = 0x7FFFFFFF0000ull; },
         "dynamic section points outside the loaded segments"},
        {"section outside the loaded file bytes", [](Library& l) { l.load_filesz = Library::kDynAt; },
         "damaged dynamic section"},
    };
    for (const Case& c : cases) {
        // A new Library for each case keeps one edit from leaking into the next.
        Library lib;
        c.edit(lib);
        EXPECT_EQ(fault_of(lib), c.fault) << c.what;
    }
    // An initialiser array that runs past the segment, with the end marker kept.
    Library lib;
    lib.dyn[3] = {DT_INIT_ARRAY, {Library::kStrAt}};
    // 272 + 0x10000 runs far past the segment's end at 297, although the array's start is inside
    // it. Entry 5 is still DT_NULL.
    lib.dyn[4] = {DT_INIT_ARRAYSZ, {0x10000}};
    EXPECT_EQ(fault_of(lib), "dynamic section points outside the loaded segments");
    // With one 8-byte pointer the array ends at 280, inside the segment, so the size alone decided
    // the fault above.
    lib.dyn[4] = {DT_INIT_ARRAYSZ, {8}};
    EXPECT_EQ(fault_of(lib), "");
}

std::vector<std::uint8_t> read_all(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    // Stream buffer iterators copy raw bytes without skipping whitespace. A file that can't be
    // opened gives an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool have(const char* tool) {
    // The shell's command -v exits with 0 only when it finds the tool.
    return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(SharedObjectTest, CompilerBuiltLibrariesPassAndAPathDependencyIsRefused) {
    if (!have("cc")) GTEST_SKIP() << "no C compiler";
    quenlo_test::ScratchDir dir;
    const std::string src = dir / "f.c";
    std::ofstream(src) << "int f(void) { return 42; }\n";
    // The folder goes into the shell commands and into the expected message. f.c uses nothing from
    // dep.so, so --no-as-needed is what keeps the linker from dropping that dependency and leaving
    // bypath.so with no path to refuse.
    const std::string d = dir.str();
    // A dependency without a name of its own is recorded by the path given.
    ASSERT_EQ(std::system(("cd '" + d +
                           "' && cc -shared -fPIC -o dep.so f.c && cc -shared -fPIC -o plain.so f.c && "
                           "cc -shared -fPIC -Wl,--no-as-needed -o bypath.so f.c '" +
                           d + "/dep.so'")
                              .c_str()),
              0);
    // dep.so passes by itself: lacking a name of its own matters only to a library that links
    // against it.
    for (const char* name : {"plain.so", "dep.so"}) {
        const std::vector<std::uint8_t> bytes = read_all(dir / name);
        EXPECT_EQ(shared_object_fault(bytes.data(), bytes.size()), "") << name;
    }
    const std::vector<std::uint8_t> bypath = read_all(dir / "bypath.so");
    EXPECT_EQ(shared_object_fault(bypath.data(), bypath.size()), "needs a library by path (" + d + "/dep.so)");
    // tcc is optional and adds a library from a second toolchain when present; without it the test
    // still counts as run.
    if (have("tcc")) {
        ASSERT_EQ(std::system(("cd '" + d + "' && tcc -shared -o tcc.so f.c").c_str()), 0);
        const std::vector<std::uint8_t> bytes = read_all(dir / "tcc.so");
        EXPECT_EQ(shared_object_fault(bytes.data(), bytes.size()), "");
    }
}

}  // namespace
