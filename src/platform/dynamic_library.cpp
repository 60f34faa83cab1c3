#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/file_io.h"

namespace corvantel::platform {

std::unique_ptr<DynamicLibrary> DynamicLibrary::open(const std::string& path, std::string& error) {
    // RTLD_LOCAL: two libraries may define the same names without meeting.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        error = why ? why : "dlopen failed";
        return nullptr;
    }
    return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle));
}

namespace {

#if defined(__x86_64__)
constexpr int kHostMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr int kHostMachine = EM_AARCH64;
#else
constexpr int kHostMachine = -1;
#endif

bool within(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return offset <= size && length <= size - offset;
}

// Reads the whole file for shared_object_fault.
std::string elf_fault(int fd, std::uint64_t size) {
    if (size > (std::uint64_t{256} << 20)) return "larger than any overlay";
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return "cannot be read whole";
        got += static_cast<std::size_t>(n);
    }
    return shared_object_fault(bytes.data(), bytes.size());
}

// A loaded segment's memory holds [addr, addr + length).
bool mapped(const std::vector<Elf64_Phdr>& loads, std::uint64_t addr, std::uint64_t length) {
    for (const Elf64_Phdr& ph : loads)
        if (addr >= ph.p_vaddr && addr - ph.p_vaddr <= ph.p_memsz && length <= ph.p_memsz - (addr - ph.p_vaddr))
            return true;
    return false;
}

// The file offset of [addr, addr + length) when a loaded segment holds it
// in its file bytes.
bool file_offset(const std::vector<Elf64_Phdr>& loads, std::uint64_t addr, std::uint64_t length, std::uint64_t& out) {
    for (const Elf64_Phdr& ph : loads)
        if (addr >= ph.p_vaddr && addr - ph.p_vaddr <= ph.p_filesz && length <= ph.p_filesz - (addr - ph.p_vaddr)) {
            out = ph.p_offset + (addr - ph.p_vaddr);
            return true;
        }
    return false;
}

// The loader acts on the dynamic section before any of our checks can run
// (it maps the needed libraries and runs the initialisers), so what it
// reads there must lie where the loaded segments put it, and nothing in it
// may pull in a library from a path of the file's choosing.
std::string dynamic_fault(const unsigned char* bytes, std::size_t size, const Elf64_Phdr& dynamic,
                          const std::vector<Elf64_Phdr>& loads) {
    std::uint64_t strtab = 0, strsz = 0;
    bool has_strtab = false, has_strsz = false, ended = false;
    std::vector<std::uint64_t> needed;
    struct Range {
        std::int64_t addr_tag, size_tag;
    };
    // Tables the loader reads or code it runs, with the tag of their size.
    static constexpr Range kRanges[] = {
        {DT_SYMTAB, -1},
        {DT_HASH, -1},
        {DT_GNU_HASH, -1},
        {DT_VERSYM, -1},
        {DT_PLTGOT, -1},
        {DT_INIT, -1},
        {DT_FINI, -1},
        {DT_RELA, DT_RELASZ},
        {DT_REL, DT_RELSZ},
        {DT_JMPREL, DT_PLTRELSZ},
        {DT_INIT_ARRAY, DT_INIT_ARRAYSZ},
        {DT_FINI_ARRAY, DT_FINI_ARRAYSZ},
        {DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ},
    };
    // The loader reads the section where it is mapped, not where the
    // header says it lies in the file: both must be the same bytes.
    std::uint64_t mapped_at = 0;
    if (!file_offset(loads, dynamic.p_vaddr, dynamic.p_filesz, mapped_at) || mapped_at != dynamic.p_offset)
        return "damaged dynamic section";
    std::vector<Elf64_Dyn> entries;
    for (std::uint64_t at = 0; at + sizeof(Elf64_Dyn) <= dynamic.p_filesz; at += sizeof(Elf64_Dyn)) {
        Elf64_Dyn d;
        std::memcpy(&d, bytes + dynamic.p_offset + at, sizeof d);
        if (d.d_tag == DT_NULL) {
            ended = true;
            break;
        }
        entries.push_back(d);
    }
    if (!ended) return "dynamic section without an end";
    for (const Elf64_Dyn& d : entries) {
        switch (d.d_tag) {
            case DT_RPATH:
            case DT_RUNPATH: return "dynamic section names a library search path";
            case DT_NEEDED: needed.push_back(d.d_un.d_val); break;
            case DT_STRTAB:
                strtab = d.d_un.d_ptr;
                has_strtab = true;
                break;
            case DT_STRSZ:
                strsz = d.d_un.d_val;
                has_strsz = true;
                break;
            default: break;
        }
    }
    for (const Range& r : kRanges) {
        for (const Elf64_Dyn& d : entries) {
            if (d.d_tag != r.addr_tag) continue;
            std::uint64_t length = 1;
            if (r.size_tag >= 0)
                for (const Elf64_Dyn& s : entries)
                    if (s.d_tag == r.size_tag) length = s.d_un.d_val;
            if (!mapped(loads, d.d_un.d_ptr, length)) return "dynamic section points outside the loaded segments";
        }
    }
    if (!has_strtab && !has_strsz && needed.empty()) return {};
    std::uint64_t str_at = 0;
    if (!has_strtab || !has_strsz || !file_offset(loads, strtab, strsz, str_at) || !within(str_at, strsz, size))
        return "damaged dynamic string table";
    for (const std::uint64_t name_at : needed) {
        if (name_at >= strsz) return "damaged dynamic string table";
        const char* name = reinterpret_cast<const char*>(bytes + str_at + name_at);
        const void* end = std::memchr(name, '\0', strsz - name_at);
        if (!end) return "damaged dynamic string table";
        const std::string text(name, static_cast<const char*>(end));
        if (text.empty()) return "damaged dynamic string table";
        if (text.find('/') != std::string::npos) return "needs a library by path (" + text + ")";
    }
    return {};
}

}  // namespace

std::string shared_object_fault(const unsigned char* data, std::size_t size) {
    if (kHostMachine < 0 || sizeof(void*) != 8) return {};
    if (size < sizeof(Elf64_Ehdr)) return "too short for a shared object";
    const unsigned char* bytes = data;
    Elf64_Ehdr eh;
    std::memcpy(&eh, bytes, sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) return "not an ELF file";
    if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB ||
        eh.e_ident[EI_VERSION] != EV_CURRENT || eh.e_machine != kHostMachine)
        return "built for another machine";
    if (eh.e_type != ET_DYN) return "not a shared object";
    if (eh.e_ehsize != sizeof(Elf64_Ehdr) || eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum == 0 ||
        !within(eh.e_phoff, std::uint64_t{eh.e_phnum} * sizeof(Elf64_Phdr), size))
        return "damaged program headers";
    if (eh.e_shnum != 0 && (eh.e_shentsize != sizeof(Elf64_Shdr) ||
                            !within(eh.e_shoff, std::uint64_t{eh.e_shnum} * sizeof(Elf64_Shdr), size)))
        return "damaged section headers";
    bool load = false, dynamic = false;
    std::vector<Elf64_Phdr> loads;
    Elf64_Phdr dynamic_header{};
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr ph;
        std::memcpy(&ph, bytes + eh.e_phoff + i * sizeof ph, sizeof ph);
        if (ph.p_type == PT_INTERP) return "a program, not a shared object";
        if (ph.p_type != PT_LOAD && ph.p_type != PT_DYNAMIC) continue;
        if (!within(ph.p_offset, ph.p_filesz, size)) return "a segment runs past the end of the file";
        if (ph.p_type == PT_LOAD) {
            if (ph.p_filesz > ph.p_memsz) return "damaged program headers";
            load = true;
            loads.push_back(ph);
        } else {
            if (ph.p_filesz == 0 || ph.p_filesz % sizeof(Elf64_Dyn) != 0) return "damaged dynamic section";
            if (dynamic) return "damaged dynamic section";  // the loader takes one
            dynamic = true;
            dynamic_header = ph;
        }
    }
    if (!load || !dynamic) return "not a loadable shared object";
    return dynamic_fault(bytes, size, dynamic_header, loads);
}

namespace {

// Opens `path` without following a link and checks it; -1 with `error` set
// when it is refused.
int open_checked(const std::string& path, struct stat& st, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = errno == ELOOP ? path + " is a symbolic link" : "cannot open " + path + ": " + system_error_text(errno);
        return -1;
    }
    std::string refused;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) refused = path + " is not a regular file";
    else if (st.st_uid != ::geteuid()) refused = path + " is not owned by this user";
    else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) refused = path + " may be written by others";
    else if (const std::string fault = elf_fault(fd, static_cast<std::uint64_t>(st.st_size)); !fault.empty())
        refused = path + ": " + fault;
    if (refused.empty()) return fd;
    ::close(fd);
    error = refused;
    return -1;
}

}  // namespace

bool DynamicLibrary::check_private(const std::string& path, std::string& error) {
    struct stat st {};
    const int fd = open_checked(path, st, error);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::unique_ptr<DynamicLibrary> DynamicLibrary::open_private(const std::string& path, std::string& error) {
    struct stat st {};
    const int fd = open_checked(path, st, error);
    if (fd < 0) return nullptr;
    // Loaded by its own name: the loader matches names of loaded objects,
    // so a reused descriptor path would hand back an older library. The
    // folder is the user's alone; the file must still be the one checked.
    std::unique_ptr<DynamicLibrary> library = open(path, error);
    struct stat now {};
    if (library && (::lstat(path.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)) {
        library.reset();
        error = path + " changed while it was loaded";
    }
    ::close(fd);
    return library;
}

DynamicLibrary::~DynamicLibrary() {
    if (handle_) dlclose(handle_);
}

void* DynamicLibrary::symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

}  // namespace corvantel::platform
