/*
 * Finds the user's base folders, makes folders and files kept to that user, and checks ones that
 * are already there. The three base lookups share one helper and differ in the variable and the
 * fallback; the state lookup also makes the fallback's parent. Building a tree runs the
 * single-folder check at each level from the top down, and that check and the file check both end
 * in the same test of owner and mode bits.
 */
#include "platform/private_files.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/file_io.h"

namespace corvantel::platform {
namespace {

// Takes three bits at a time from the top, so 0775 gives 7, 7 and 5, the text "775".
std::string octal(unsigned mode) {
    std::string out;
    for (int shift = 6; shift >= 0; shift -= 3) out += static_cast<char>('0' + ((mode >> shift) & 7u));
    return out;
}

// The checks shared by folders and files, on an lstat result.
bool owned_and_private(const std::string& path, const struct stat& st, std::string& error) {
    if (st.st_uid != ::geteuid()) {
        error = path + " is owned by user " + std::to_string(st.st_uid) + ", not by this user";
        return false;
    }
    // Only write bits count here: mode 0755 passes although others may read, while 0775 fails on
    // the group's write bit.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        error = path + " may be written by others (mode " + octal(st.st_mode & 0777u) + ")";
        return false;
    }
    return true;
}

}  // namespace

namespace {

// The user's folder under XDG variable `xdg_name` when that is an absolute
// path, else `below` in the home folder (false when neither is known).
bool user_base(const char* xdg_name, const char* below, const char* what, std::string& out, std::string& home,
               std::string& error) {
    // An empty `home` on success tells the caller that the XDG variable supplied the folder.
    home.clear();
    const char* xdg = std::getenv(xdg_name);
    // A relative value is treated as unset, since its meaning would change with the working
    // directory.
    if (xdg && xdg[0] == '/') {
        out = xdg;
        return true;
    }
    if (const char* h = std::getenv("HOME"); h && h[0] == '/') home = h;
    else if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') home = pw->pw_dir;
    if (home.empty()) {
        error = std::string("no ") + what + " folder: neither " + xdg_name + " nor the home folder is known";
        return false;
    }
    // `below` is joined without a separator, so the slash must be there: "/home/u" becomes
    // "/home/u/" and then "/home/u/.cache". Callers that extend `home` rely on it too.
    if (home.back() != '/') home.push_back('/');
    out = home + below;
    return true;
}

}  // namespace

bool user_cache_base(std::string& out, std::string& error) {
    std::string home;
    return user_base("XDG_CACHE_HOME", ".cache", "cache", out, home, error);
}

bool user_data_base(std::string& out, std::string& error) {
    std::string home;
    return user_base("XDG_DATA_HOME", ".local/share", "data", out, home, error);
}

bool folder_writable(const std::string& folder, std::string& reason) {
    std::string at = folder.empty() ? std::string(".") : folder;
    for (;;) {
        struct stat st {};
        if (::stat(at.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                reason = at + " is not a folder";
                return false;
            }
            // Making an entry in a folder needs both write and search permission. AT_EACCESS asks
            // for the effective user; the default would test the real one.
            if (::faccessat(AT_FDCWD, at.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return true;
            reason = at + ": " + system_error_text(errno);
            return false;
        }
        // Only a missing name sends the search upwards; any other error is the answer. Stopping at
        // "." and "/" ends the loop, as neither has a parent to try.
        if (errno != ENOENT || at == "." || at == "/") {
            reason = at + ": " + system_error_text(errno);
            return false;
        }
        // "a/b" is followed by "a" and then "."; "/x" is followed by "/", which the plain substr
        // would turn into an empty path.
        const std::size_t slash = at.find_last_of('/');
        if (slash == std::string::npos) at = ".";
        else if (slash == 0) at = "/";
        else at = at.substr(0, slash);
    }
}

bool user_state_base(std::string& out, std::string& error) {
    std::string home;
    if (!user_base("XDG_STATE_HOME", ".local/state", "state", out, home, error)) return false;
    // With XDG_STATE_HOME in use there is no ".local" to make.
    if (home.empty()) return true;
    // The state folder's parent is made too, as a fresh account lacks it.
    const std::string local = home + ".local";
    if (::mkdir(local.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create " + local + ": " + system_error_text(errno);
        return false;
    }
    return true;
}

bool ensure_private_directory(const std::string& path, std::string& error) {
    struct stat st {};
    // lstat describes a link itself, which the link test below needs; stat would report the link's
    // target instead.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            error = "cannot look at " + path + ": " + system_error_text(errno);
            return false;
        }
        // EEXIST is accepted because another process may have made the folder since the lstat. The
        // second lstat then fetches what is really there, so the checks below apply to it as well.
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot create " + path + ": " + system_error_text(errno);
            return false;
        }
        if (::lstat(path.c_str(), &st) != 0) {
            error = "cannot look at " + path + ": " + system_error_text(errno);
            return false;
        }
    }
    if (S_ISLNK(st.st_mode)) {
        error = path + " is a symbolic link";
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = path + " is not a folder";
        return false;
    }
    return owned_and_private(path, st, error);
}

// Parents come first because mkdir makes one level only. A failure part way leaves the folders
// made so far in place.
bool ensure_private_directory_tree(const std::string& base, const std::string& below, std::string& error) {
    if (!ensure_private_directory(base, error)) return false;
    std::string path = base;
    std::size_t start = 0;
    while (start < below.size()) {
        std::size_t slash = below.find('/', start);
        if (slash == std::string::npos) slash = below.size();
        const std::string name = below.substr(start, slash - start);
        // Steps past the slash, or past the end after the last name, which ends the loop. For
        // "a//b/" the names are "a", an empty one that is skipped, and "b".
        start = slash + 1;
        if (name.empty() || name == ".") continue;
        // A ".." would lead back out of the folders already checked.
        if (name == "..") {
            error = "\"..\" in the cache path " + below;
            return false;
        }
        // `path` is never empty here: an empty base has already failed in the check above.
        path += (path.back() == '/' ? "" : "/") + name;
        if (!ensure_private_directory(path, error)) return false;
    }
    return true;
}

bool check_private_file(const std::string& path, std::string& error) {
    struct stat st {};
    // A missing file is an error here, unlike a missing folder, which gets made.
    if (::lstat(path.c_str(), &st) != 0) {
        error = "cannot look at " + path + ": " + system_error_text(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = path + (S_ISLNK(st.st_mode) ? " is a symbolic link" : " is not a regular file");
        return false;
    }
    return owned_and_private(path, st, error);
}

// Settled at compile time: a 32-bit x86 build reports "linux-x86" even on a 64-bit system.
const char* platform_tag() {
#if defined(__x86_64__)
    return "linux-x64";
#elif defined(__aarch64__)
    return "linux-arm64";
#elif defined(__i386__)
    return "linux-x86";
#else
    return "linux-other";
#endif
}

std::FILE* open_private_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    // An older file of the name keeps its mode through O_TRUNC; a device
    // named as the output is left as it is.
    struct stat st {};
    // The umask can only take bits away from the mode given to open, and only for a new file, so
    // fchmod sets exactly 0600. It works on the descriptor and so on the very file that was
    // opened.
    if (::fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && ::fchmod(fd, 0600) != 0)) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "wb");
    // Once fdopen succeeds the stream owns the descriptor and fclose closes it; on failure it is
    // still ours to close.
    if (!f) ::close(fd);
    return f;
}

bool make_private_directory(const std::string& prefix, std::string& out, std::string* error_text) {
    // mkdtemp replaces the six trailing X characters in place, so it needs a writable,
    // NUL-terminated copy of the prefix.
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
