#pragma once
// Loading a shared object at run time and looking up its symbols: how
// translated code built after the program started is brought in.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace corvantel::platform {

// Why the bytes are no shared object this machine can load (foreign
// machine, a program, headers or segments outside the file, a dynamic
// section that points outside the loaded segments, names a library search
// path or a needed library by path); empty when they look sound. The
// loader itself trusts these headers.
std::string shared_object_fault(const unsigned char* data, std::size_t size);

class DynamicLibrary {
public:
    // Null with `error` filled when the system cannot load the file.
    static std::unique_ptr<DynamicLibrary> open(const std::string& path, std::string& error);
    // Like open, for code from a cache: the file must be a regular file (no
    // symbolic link) owned by this user with no group or other write bit.
    // A file replaced between the check and the load is refused.
    static std::unique_ptr<DynamicLibrary> open_private(const std::string& path, std::string& error);
    // The checks of open_private (owner, mode, a sound ELF shared object for
    // this machine) without loading anything.
    static bool check_private(const std::string& path, std::string& error);
    // Keeps the library loaded for the rest of the process; its handle.
    void* release() {
        void* h = handle_;
        handle_ = nullptr;
        return h;
    }
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Address of an exported symbol, or null.
    void* symbol(const char* name) const;

private:
    explicit DynamicLibrary(void* handle) : handle_(handle) {}
    void* handle_;
};

}  // namespace corvantel::platform
