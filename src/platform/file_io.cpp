/*
 * Reads, writes, renames and removes files through direct system calls, reporting failures as a
 * status or bool, in places with a system error text. Reads pass through open_sized, which checks
 * type and size on the open descriptor before any byte is read. The synced writers share
 * write_all_synced, which flushes contents but not the directory entry. A caller replacing a file
 * durably therefore writes a temporary, renames it over the target and then calls
 * sync_parent_directory. Descriptor owns the descriptors opened for file contents and closes them
 * on early returns.
 */
#include "platform/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/fs.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <string_view>

namespace corvantel::platform {
namespace {

// Closes the descriptor on every path out of a function.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    // Lets open_sized hand its opened file to a Descriptor owned by the caller; the source is set
    // to -1 so that only one of them closes it.
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now and reports the close's own result.
    bool close_checked() {
        // Ownership is dropped before closing, so the destructor cannot close the number again
        // after a failure, when another open may already have reused it.
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// O_CLOEXEC is added to every open made here, so programs started later do not inherit the
// descriptor.
int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

void set_error(std::string* error_text, int code) {
    if (error_text) *error_text = system_error_text(code);
}

// Purely textual: "a" gives ".", "/a" gives "/" and "dir/a" gives "dir". The result can be opened
// as a directory in each of these forms.
std::string parent_directory(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

std::string system_error_text(int code) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = ::strerror_r(code, buffer, sizeof buffer);
    return text ? std::string(text) : std::string("error ") + std::to_string(code);
}

namespace {

// Opens `path` for reading and sizes it on the descriptor; ok only for a
// regular file of at most `max_size` bytes.
ReadStatus open_sized(const std::string& path, std::uint64_t max_size, Descriptor& fd, ReadReport& r) {
    // Non-blocking so that a named pipe given as a path cannot hang the open;
    // it changes nothing for the regular files that are read.
    fd = Descriptor(open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) {
        const int code = errno;
        // ENOENT also arises from a link whose target is gone. file_exists uses lstat and sees the
        // link itself, so missing is set only when the name is really free.
        r.missing = code == ENOENT && !file_exists(path);
        r.reason = code == ENOENT && !r.missing ? "a symbolic link to nothing" : system_error_text(code);
        return ReadStatus::open_failed;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        r.reason = system_error_text(errno);
        return ReadStatus::size_failed;
    }
    // Directories, pipes and devices are not files to read.
    if (!S_ISREG(info.st_mode)) {
        r.reason = S_ISDIR(info.st_mode) ? system_error_text(EISDIR) : "not a regular file";
        return ReadStatus::open_failed;
    }
    if (info.st_size < 0) {
        r.reason = "negative file size";
        return ReadStatus::size_failed;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    r.size = size;
    if (size > max_size) {
        r.reason = "file too large (" + std::to_string(size) + " bytes, at most " + std::to_string(max_size) + ")";
        return ReadStatus::too_large;
    }
    return ReadStatus::ok;
}

}  // namespace

// Shares open_sized with read_file, so both apply the same type and size rules. No contents are
// read, so a later read_file can still fail.
ReadStatus check_readable_file(const std::string& path, std::uint64_t max_size, ReadReport* report) {
    ReadReport local;
    ReadReport& r = report ? *report : local;
    r = {};
    Descriptor fd(-1);
    return open_sized(path, max_size, fd, r);
}

ReadStatus read_file(const std::string& path, std::vector<std::uint8_t>& out, std::uint64_t max_size,
                     ReadReport* report) {
    out.clear();
    ReadReport local;
    ReadReport& r = report ? *report : local;
    r = {};
    Descriptor fd(-1);
    // The descriptor that was measured is the one read below, so a rename over the path in between
    // cannot swap in another file.
    if (const ReadStatus status = open_sized(path, max_size, fd, r); status != ReadStatus::ok) return status;
    try {
        // The size comes from the file itself, so a failed allocation is reported as a status
        // instead of escaping as an exception.
        out.resize(static_cast<std::size_t>(r.size));
    } catch (const std::bad_alloc&) {
        out.clear();
        out.shrink_to_fit();
        r.reason = system_error_text(ENOMEM);
        return ReadStatus::short_read;
    }
    std::size_t done = 0;
    int read_errno = 0;
    // Reads up to the size measured at the start: bytes appended meanwhile are ignored, and a file
    // that shrank ends the loop with got at 0 and no errno.
    while (done < out.size()) {
        const ssize_t got = ::read(fd.get(), out.data() + done, out.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) read_errno = errno;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    if (done < out.size()) {
        // No partial contents are handed out: on failure the buffer is emptied and its memory
        // given back.
        out.clear();
        out.shrink_to_fit();
        r.reason = read_errno ? system_error_text(read_errno) : "the file ended early";
        return ReadStatus::short_read;
    }
    return ReadStatus::ok;
}

namespace {

WriteStatus write_all(Descriptor& fd, const void* data, std::size_t size, std::string* error_text) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    // One write may take only part of the data, so the loop goes on from done. A write that
    // returns 0 is treated as an I/O error, as retrying it might never end.
    while (done < size) {
        const ssize_t put = ::write(fd.get(), bytes + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) {
            set_error(error_text, errno);
            return WriteStatus::write_failed;
        }
        if (put == 0) {
            set_error(error_text, EIO);
            return WriteStatus::write_failed;
        }
        done += static_cast<std::size_t>(put);
    }
    return WriteStatus::ok;
}

// The order matters: fsync needs the descriptor open, and close can still report an error of its
// own. Success means that all three steps passed.
WriteStatus write_all_synced(Descriptor& fd, const void* data, std::size_t size, std::string* error_text) {
    if (const WriteStatus s = write_all(fd, data, size, error_text); s != WriteStatus::ok) return s;
    if (::fsync(fd.get()) != 0) {
        set_error(error_text, errno);
        return WriteStatus::write_failed;
    }
    if (!fd.close_checked()) {
        set_error(error_text, errno);
        return WriteStatus::write_failed;
    }
    return WriteStatus::ok;
}

}  // namespace

// O_TRUNC discards the old contents at open, so a later failure leaves the file empty or partly
// written. To keep the old version until the new one is complete, write under another name and
// rename.
WriteStatus write_file_synced(const std::string& path, const void* data, std::size_t size, std::string* error_text) {
    Descriptor fd(open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666));
    if (!fd.valid()) {
        set_error(error_text, errno);
        return WriteStatus::open_failed;
    }
    return write_all_synced(fd, data, size, error_text);
}

WriteStatus write_new_file_synced(const std::string& path, const void* data, std::size_t size, int mode,
                                  std::string* error_text) {
    // O_EXCL with O_CREAT fails on any existing name, a dangling link included.
    Descriptor fd(
        open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode == kDefaultFileMode ? 0666 : 0600));
    if (!fd.valid()) {
        set_error(error_text, errno);
        return errno == EEXIST ? WriteStatus::name_taken : WriteStatus::open_failed;
    }
    // The umask can remove bits from the mode given to open, so the exact mode is set with fchmod.
    // Until then the file is created with at most 0600, so it is not briefly open to others.
    if (mode != kDefaultFileMode && ::fchmod(fd.get(), static_cast<mode_t>(mode) & 07777) != 0) {
        set_error(error_text, errno);
        return WriteStatus::write_failed;
    }
    return write_all_synced(fd, data, size, error_text);
}

// Opens without O_CREAT or O_TRUNC: a missing file is an error, and old bytes beyond size remain.
// There is no fsync, so success does not promise that the data has reached the disk.
WriteStatus write_existing_file(const std::string& path, const void* data, std::size_t size, std::string* error_text) {
    Descriptor fd(open_retrying(path.c_str(), O_WRONLY | O_NOCTTY, 0));
    if (!fd.valid()) {
        set_error(error_text, errno);
        return WriteStatus::open_failed;
    }
    if (const WriteStatus s = write_all(fd, data, size, error_text); s != WriteStatus::ok) return s;
    if (!fd.close_checked()) {
        set_error(error_text, errno);
        return WriteStatus::write_failed;
    }
    return WriteStatus::ok;
}

// Follows links in the last path component only. A name that does not exist is a valid result, so
// a new file can be saved under it; false means an unreadable link or too many hops.
bool resolve_links(const std::string& path, std::string& out, std::string* error_text) {
    std::string current = path;
    // The system's own limit on links in one path lookup.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            out = current;
            return true;
        }
        // The extra byte tells a complete target from a cut one: readlink does not report
        // truncation, so a result that fills the buffer is retried with twice the room.
        std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
        ssize_t got;
        while ((got = ::readlink(current.c_str(), target.data(), target.size())) >= 0 &&
               static_cast<std::size_t>(got) >= target.size())
            target.resize(target.size() * 2);
        if (got < 0) {
            set_error(error_text, errno);
            return false;
        }
        target.resize(static_cast<std::size_t>(got));
        // A relative target counts from the folder holding the link: "/a/link" pointing to "b"
        // becomes "/a/b".
        if (target.empty() || target[0] != '/') {
            const std::size_t slash = current.find_last_of('/');
            if (slash != std::string::npos) target = current.substr(0, slash + 1) + target;
        }
        current = target;
    }
    set_error(error_text, ELOOP);
    return false;
}

// Follows links, so the mode is that of the target, including the set-id and sticky bits.
bool file_mode(const std::string& path, int& mode) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    mode = static_cast<int>(info.st_mode & 07777);
    return true;
}

// A link to a directory gives false, because lstat looks at the link itself; is_regular_file below
// does follow links.
bool is_directory(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A rename or creation changes the folder, and syncing the file alone need not make that change
// survive a power loss. Call this after the rename.
bool sync_parent_directory(const std::string& path, std::string* error_text) {
    Descriptor fd(open_retrying(parent_directory(path).c_str(), O_RDONLY | O_DIRECTORY));
    if (!fd.valid()) {
        set_error(error_text, errno);
        return false;
    }
    if (::fsync(fd.get()) != 0) {
        set_error(error_text, errno);
        return false;
    }
    return true;
}

bool rename_file(const std::string& from, const std::string& to, std::string* error_text) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    set_error(error_text, errno);
    return false;
}

bool rename_file_no_replace(const std::string& from, const std::string& to, std::string* error_text) {
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Only these two codes mean that the flag or the call is unsupported. Others, such as EEXIST
    // for a taken name, are final answers and must not reach the fallback.
    if (errno != EINVAL && errno != ENOSYS) {
        set_error(error_text, errno);
        return false;
    }
    // File systems without the flag: a hard link is refused on a taken name.
    if (::link(from.c_str(), to.c_str()) != 0) {
        set_error(error_text, errno);
        return false;
    }
    ::unlink(from.c_str());
    return true;
}

bool remove_file(const std::string& path) {
    if (::unlink(path.c_str()) == 0) return true;
    // A directory moved aside as a backup is removed only when empty.
    if (errno == EISDIR || errno == EPERM) return ::rmdir(path.c_str()) == 0;
    return false;
}

bool file_exists(const std::string& path) {
    struct stat info {};
    // A link counts by itself: rename moves the link, not what it names.
    return ::lstat(path.c_str(), &info) == 0;
}

bool is_regular_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Accepts a non-empty stem, two dotted runs of digits and ".tmp". For "save.12.34.tmp", end starts
// at 10, moves to 7 past ".34" and to 4 past ".12", leaving "save". "save.12.tmp" fails in the
// second round and ".12.34.tmp" has no stem.
bool is_numbered_temporary(const std::string& file_name) {
    constexpr std::string_view kSuffix = ".tmp";
    const std::string& name = file_name;
    if (name.size() <= kSuffix.size() || name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
        return false;
    std::size_t end = name.size() - kSuffix.size();
    for (int part = 0; part < 2; ++part) {
        std::size_t start = end;
        while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
        if (start == end || start == 0 || name[start - 1] != '.') return false;
        end = start - 1;
    }
    return end > 0;
}

// Best effort: a folder that cannot be opened gives 0, and entries that cannot be examined or
// removed are skipped and not counted. Subfolders are not entered.
std::size_t remove_old_files(const std::string& folder, bool (*wanted)(const std::string& file_name),
                             std::int64_t older_than_seconds) {
    const int dir_fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return 0;
    // On success the stream takes over dir_fd and closedir closes it; only the failure branch
    // closes it by hand.
    DIR* dir = ::fdopendir(dir_fd);
    if (!dir) {
        ::close(dir_fd);
        return 0;
    }
    const std::time_t cutoff = std::time(nullptr) - older_than_seconds;
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || !wanted(name)) continue;
        struct stat st {};
        // Links are not followed, so a link is skipped even when it names an old regular file.
        // Working relative to dir_fd keeps to the opened folder even if its path is renamed.
        if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        // A file exactly at the cutoff is kept: with a limit of 60 seconds, its time must lie more
        // than 60 seconds before the start of the scan.
        if (st.st_mtime >= cutoff) continue;
        if (::unlinkat(dir_fd, name.c_str(), 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

}  // namespace corvantel::platform
