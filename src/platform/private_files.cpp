#include "platform/private_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <vector>

namespace corvantel::platform {

std::FILE* open_private_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    // An older file of the name keeps its mode through O_TRUNC; a device
    // named as the output is left as it is.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && ::fchmod(fd, 0600) != 0)) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) ::close(fd);
    return f;
}

bool make_private_directory(const std::string& prefix, std::string& out, std::string* error_text) {
    std::vector<char> name(prefix.begin(), prefix.end());
    for (int i = 0; i < 6; ++i) name.push_back('X');
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        if (error_text) *error_text = std::strerror(errno);
        return false;
    }
    out.assign(name.data());
    return true;
}

}  // namespace corvantel::platform
