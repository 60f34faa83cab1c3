/*
 * Turns a relative name into a full path under a root directory, first by checking its text, then
 * against the file system. Root and parent directory are resolved through links and compared,
 * while the last component is examined unresolved with lstat, so that a link there is seen and
 * refused. The output path is written only on success.
 */
#include "platform/confined_path.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace corvantel::platform {
namespace {

bool real_path(const std::string& path, std::string& out) {
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) return false;
    out = buffer;
    return true;
}

bool inside(const std::string& dir, const std::string& root) {
    if (dir == root) return true;
    // The added slash keeps out siblings that share the prefix: with root /a/st, /a/st/x is inside
    // and /a/st2 is not.
    const std::string prefix = root == "/" ? root : root + "/";
    return dir.compare(0, prefix.size(), prefix) == 0;
}

// Compares whole components, so "a/../b" is found while "a..b" passes.
bool has_dot_dot(const std::string& name) {
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

bool confine_path(const std::string& root, const std::string& name, ConfinedUse use, std::uint64_t max_size,
                  std::string& out, std::string& error) {
    error = "path must name a file inside the state directory";
    if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos || has_dot_dot(name)) return false;
    if (name.back() == '/') return false;
    std::string root_real;
    if (!real_path(root.empty() ? "." : root, root_real)) return false;
    const std::size_t slash = name.rfind('/');
    const std::string parent = slash == std::string::npos ? root_real : root_real + "/" + name.substr(0, slash);
    std::string parent_real;
    if (!real_path(parent, parent_real) || !inside(parent_real, root_real)) return false;
    const std::string file = parent_real + "/" + (slash == std::string::npos ? name : name.substr(slash + 1));
    struct stat st {};
    const bool exists = ::lstat(file.c_str(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) return false;
    if (use == ConfinedUse::read) {
        if (!exists || !S_ISREG(st.st_mode)) {
            error = "no such state file";
            return false;
        }
        if (static_cast<std::uint64_t>(st.st_size) > max_size) {
            error = "state file too large";
            return false;
        }
    } else if (exists && !S_ISREG(st.st_mode)) {
        // For writing, an absent name passes, but an existing one must be a regular file, not a
        // directory or device.
        return false;
    }
    error.clear();
    out = file;
    return true;
}

}  // namespace corvantel::platform
