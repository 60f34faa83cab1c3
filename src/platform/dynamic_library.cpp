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
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr ph;
        std::memcpy(&ph, bytes + eh.e_phoff + i * sizeof ph, sizeof ph);
        if (ph.p_type == PT_INTERP) return "a program, not a shared object";
        if (ph.p_type != PT_LOAD && ph.p_type != PT_DYNAMIC) continue;
        if (!within(ph.p_offset, ph.p_filesz, size)) return "a segment runs past the end of the file";
        if (ph.p_type == PT_LOAD) {
            if (ph.p_filesz > ph.p_memsz) return "damaged program headers";
            load = true;
        } else {
            if (ph.p_filesz == 0 || ph.p_filesz % sizeof(Elf64_Dyn) != 0) return "damaged dynamic section";
            dynamic = true;
        }
    }
    if (!load || !dynamic) return "not a loadable shared object";
    return {};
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
