#pragma once
// Loading a shared object at run time and looking up its symbols: how
// translated code built after the program started is brought in.
#include <memory>
#include <string>

namespace corvantel::platform {

class DynamicLibrary {
public:
    // Null with `error` filled when the system cannot load the file.
    static std::unique_ptr<DynamicLibrary> open(const std::string& path, std::string& error);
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
