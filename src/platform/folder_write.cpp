/*
 * Makes files under a numbered temporary name in the target folder and renames them into place,
 * with the creation and the rename both relative to one open folder descriptor. write_file_below
 * walks down from a root folder by folder; MadeFile, and write_made_file on top of it, start from
 * the folder part of a path and follow links there. Both flush the bytes before the rename, so the
 * final name never shows a half-written file. open_made_file turns that order round and renames
 * the still empty file first. For a path that names a device or a pipe, the bytes go straight into
 * it, with no temporary file.
 */
#include "platform/folder_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/fs.h>
#include <sys/syscall.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/process_info.h"

namespace corvantel::platform {
namespace {

// Owns one descriptor, with -1 for none, so every early return in the functions below closes the
// folder it had open.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(-1); }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Hands the descriptor over without closing it; the destructor then finds -1 and does nothing.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

WriteStatus failed(WriteStatus status, std::string* error_text, const std::string& text) {
    if (error_text) *error_text = text;
    return status;
}

// The parts of a relative name; empty and "." parts name no folder of their own.
std::vector<std::string> parts_of(const std::string& name) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = name.find('/', start);
        // The last part is stored before the loop returns: "a/.//b" yields "a", then skips "." and
        // the empty part, then stores "b". A ".." is kept, so is_relative_name can refuse it.
        std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        if (slash == std::string::npos) return parts;
        start = slash + 1;
    }
}

// O_NOFOLLOW guards only the last component of `name`. Callers therefore pass either a path that
// realpath has already resolved or a single part relative to `at`.
int open_folder_at(int at, const char* name) {
    int fd;
    do {
        fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Both names lie in the one folder `dir`. On failure errno tells the caller why, and `from` is
// still there for the caller to remove.
bool rename_in(int dir, const std::string& from, const std::string& to, FolderReplace replace) {
    if (replace == FolderReplace::any) return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0;
    if (::syscall(SYS_renameat2, dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Only these two codes mean that the flag or the call is unsupported. Any other, such as
    // EEXIST for a taken name, is the real answer and must not reach the fallback.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without the flag: a hard link is refused on a taken name.
    if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) return false;
    ::unlinkat(dir, from.c_str(), 0);
    return true;
}

// The folder and the last part of a path the program makes a file at.
bool split_made_path(const std::string& path, std::string& folder, std::string& name) {
    const std::size_t slash = path.find_last_of('/');
    // "report.txt" gives "." and "report.txt", "/x" gives "/" and "x", "a/b" gives "a" and "b".
    // "a/" leaves an empty name and is refused below.
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    return !name.empty() && name != "." && name != "..";
}

// A device or a pipe at the name itself, opened for writing; -1 for
// anything else. A pipe nobody reads is refused rather than waited on.
int open_device_at(const std::string& path) {
    struct stat there {};
    if (::lstat(path.c_str(), &there) != 0 || !(S_ISCHR(there.st_mode) || S_ISFIFO(there.st_mode))) return -1;
    // With O_NONBLOCK, opening a pipe that has no reader fails at once instead of waiting for one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // The flag is cleared again so that later writes wait while a pipe is full; otherwise they
    // would fail with EAGAIN in the middle of the output.
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Asked separately from open_device_at so that a pipe that cannot be opened is reported as an
// error, not replaced by a regular file.
bool is_device_or_pipe(const std::string& path) {
    struct stat there {};
    return ::lstat(path.c_str(), &there) == 0 && (S_ISCHR(there.st_mode) || S_ISFIFO(there.st_mode));
}

}  // namespace

namespace {

// A file that replaces a regular file keeps that file's permissions (a
// config.ini the user made private stays private); fchmod, since the umask
// would narrow them at the open.
void keep_replaced_mode(int fd, const struct stat& there) {
    // A zero st_mode means that the caller's query found nothing at the name. Replacing a 0600
    // file under umask 022, the new file starts as 0644 and is set back to 0600 here.
    if (there.st_mode != 0 && S_ISREG(there.st_mode)) ::fchmod(fd, there.st_mode & 0777);
}

}  // namespace

WriteStatus write_made_file(const std::string& path, const void* data, std::size_t size, std::string* error_text) {
    // An empty write succeeds without touching `data`, which may then be null.
    const FolderFill fill = [data, size](std::FILE* f) { return size == 0 || std::fwrite(data, 1, size, f) == size; };
    return write_made_file(path, fill, error_text);
}

WriteStatus write_made_file(const std::string& path, const FolderFill& fill, std::string* error_text) {
    MadeFile out(path);
    if (!out.stream()) return failed(WriteStatus::open_failed, error_text, out.error());
    // `fill` gives no reason for its failure, so EIO stands in for one. Returning destroys `out`,
    // which removes the temporary file.
    if (!fill(out.stream())) return failed(WriteStatus::write_failed, error_text, path + ": " + system_error_text(EIO));
    if (!out.commit()) return failed(WriteStatus::write_failed, error_text, out.error());
    return WriteStatus::ok;
}

// Errors are kept in error_ and leave stream_ null; whatever was opened by then is released by
// discard(), at the latest from the destructor.
MadeFile::MadeFile(const std::string& path) : path_(path) {
    std::string folder;
    if (!split_made_path(path, folder, name_)) {
        error_ = path + ": " + system_error_text(EISDIR);
        return;
    }
    int fd = -1;
    if (is_device_or_pipe(path)) {
        fd = open_device_at(path);
        if (fd < 0) {
            error_ = path + ": " + system_error_text(errno);
            return;
        }
    } else {
        char resolved[PATH_MAX];
        // realpath follows the links in the folder's path once, here, because open_folder_at would
        // refuse a link as the last component.
        if (!::realpath(folder.c_str(), resolved) || (folder_ = open_folder_at(AT_FDCWD, resolved)) < 0) {
            error_ = folder + ": " + system_error_text(errno);
            return;
        }
        // Zero-filled, so that a name that does not exist reaches keep_replaced_mode with st_mode
        // 0.
        struct stat there {};
        if (::fstatat(folder_, name_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(there.st_mode)) {
            error_ = path + ": " + system_error_text(EISDIR);
            return;
        }
        static std::atomic<std::uint64_t> counter{0};
        // For "report.txt", process 4120 and a first use this is "report.txt.4120.0.tmp". The
        // atomic counter keeps objects made on several threads apart, and O_EXCL refuses a name
        // that exists.
        temp_ = name_ + "." + std::to_string(process_id()) + "." + std::to_string(counter++) + ".tmp";
        do {
            fd = ::openat(folder_, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            error_ = folder + "/" + temp_ + ": " + system_error_text(errno);
            // The open may have failed because another file has this name; with temp_ empty,
            // discard() leaves that file alone.
            temp_.clear();
            return;
        }
        keep_replaced_mode(fd, there);
    }
    // From here the stream owns the descriptor and fclose closes it. Only when fdopen fails must
    // it be closed by hand.
    stream_ = ::fdopen(fd, "wb");
    if (!stream_) {
        error_ = path + ": " + system_error_text(errno);
        ::close(fd);
        discard();
    }
}

MadeFile::~MadeFile() { discard(); }

// Each member is reset once released, so a second call, as from the destructor after commit(),
// does nothing. The unlink needs folder_ and so comes before its close.
void MadeFile::discard() {
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    if (folder_ >= 0 && !temp_.empty()) ::unlinkat(folder_, temp_.c_str(), 0);
    temp_.clear();
    if (folder_ >= 0) ::close(folder_);
    folder_ = -1;
}

// Works once: stream_ is null afterwards, so another call returns false.
bool MadeFile::commit() {
    if (!stream_) return false;
    // ferror reports an earlier failed write without setting errno; a code still zero after the
    // checks becomes EIO.
    errno = 0;
    // The flush passes the buffer to the system and fsync passes it to the device. Both precede
    // the rename, or a power loss could leave the final name on incomplete data. Devices and pipes
    // skip the fsync.
    bool written =
        !std::ferror(stream_) && std::fflush(stream_) == 0 && (temp_.empty() || ::fsync(::fileno(stream_)) == 0);
    int code = errno ? errno : EIO;
    // The stream is closed even after a failure, but its error counts only when nothing failed
    // before it.
    if (std::fclose(stream_) != 0 && written) {
        written = false;
        code = errno;
    }
    stream_ = nullptr;
    if (written && !temp_.empty() && !rename_in(folder_, temp_, name_, FolderReplace::any)) {
        written = false;
        code = errno;
    }
    if (written && !temp_.empty()) {
        // The temporary name is gone after the rename, so discard() has nothing to unlink.
        temp_.clear();
        ::fsync(folder_);
    }
    if (!written) error_ = path_ + ": " + system_error_text(code);
    discard();
    return written;
}

std::FILE* open_made_file(const std::string& path, std::string* error_text) {
    const auto fail = [error_text](const std::string& text) {
        if (error_text) *error_text = text;
        return nullptr;
    };
    std::string folder, name;
    if (!split_made_path(path, folder, name)) return fail(path + ": " + system_error_text(EISDIR));
    int fd = -1;
    if (is_device_or_pipe(path)) {
        fd = open_device_at(path);
        if (fd < 0) return fail(path + ": " + system_error_text(errno));
    } else {
        char resolved[PATH_MAX];
        if (!::realpath(folder.c_str(), resolved)) return fail(folder + ": " + system_error_text(errno));
        Fd dir(open_folder_at(AT_FDCWD, resolved));
        if (!dir.valid()) return fail(folder + ": " + system_error_text(errno));
        struct stat there {};
        if (::fstatat(dir.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(there.st_mode))
            return fail(path + ": " + system_error_text(EISDIR));
        static std::atomic<std::uint64_t> counter{0};
        const std::string tmp = name + "." + std::to_string(process_id()) + "." + std::to_string(counter++) + ".tmp";
        do {
            fd = ::openat(dir.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return fail(tmp + ": " + system_error_text(errno));
        keep_replaced_mode(fd, there);
        // The descriptor stays with the file across the rename, so later writes land under the
        // final name. A file that had the name is replaced here, before any new content exists.
        if (!rename_in(dir.get(), tmp, name, FolderReplace::any)) {
            const int code = errno;
            ::close(fd);
            ::unlinkat(dir.get(), tmp.c_str(), 0);
            return fail(path + ": " + system_error_text(code));
        }
    }
    std::FILE* stream = ::fdopen(fd, "wb");
    if (!stream) {
        const int code = errno;
        ::close(fd);
        return fail(path + ": " + system_error_text(code));
    }
    return stream;
}

bool is_relative_name(const std::string& name) {
    // A zero byte would cut the name short in the C calls, so the name used would differ from the
    // one checked.
    if (name.empty() || name[0] == '/' || name.back() == '/' || name.find('\0') != std::string::npos) return false;
    const std::vector<std::string> parts = parts_of(name);
    if (parts.empty()) return false;
    for (const std::string& part : parts)
        if (part == ".." || part.size() > NAME_MAX) return false;
    return true;
}

WriteStatus write_file_below(const std::string& root, const std::string& name, const void* data, std::size_t size,
                             int mode, FolderReplace replace, std::string* error_text) {
    const FolderFill fill = [data, size](std::FILE* f) { return size == 0 || std::fwrite(data, 1, size, f) == size; };
    return write_file_below(root, name, fill, mode, replace, error_text);
}

WriteStatus write_file_below(const std::string& root, const std::string& name, const FolderFill& fill, int mode,
                             FolderReplace replace, std::string* error_text) {
    if (!is_relative_name(name))
        return failed(WriteStatus::open_failed, error_text, "not a file name inside the folder: " + name);
    // The folder's own path is resolved once; from then on only descriptors
    // are used, so nothing swapped in later is followed.
    char resolved[PATH_MAX];
    if (!::realpath(root.empty() ? "." : root.c_str(), resolved))
        return failed(WriteStatus::open_failed, error_text, root + ": " + system_error_text(errno));
    Fd dir(open_folder_at(AT_FDCWD, resolved));
    if (!dir.valid()) return failed(WriteStatus::open_failed, error_text, root + ": " + system_error_text(errno));
    const std::vector<std::string> parts = parts_of(name);
    // Stops before the last part: for "a/b/c.txt" it opens "a", then "b" relative to it, and
    // leaves "c.txt" as the file name.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        Fd next(open_folder_at(dir.get(), parts[i].c_str()));
        if (!next.valid()) {
            const int code = errno;
            return failed(WriteStatus::open_failed, error_text,
                          parts[i] + ": " +
                              (code == ELOOP || code == ENOTDIR ? "not a folder (a link is not followed)"
                                                                : system_error_text(code)));
        }
        // Closes the parent folder and takes over the child, so one folder is held at a time.
        dir.reset(next.release());
    }
    const std::string& last = parts.back();
    struct stat there {};
    // Refuses early, before a temporary file is made. A name taken after this check is still
    // caught by rename_in.
    if (::fstatat(dir.get(), last.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(there.st_mode))
            return failed(WriteStatus::name_taken, error_text, name + ": " + system_error_text(EISDIR));
        if (replace == FolderReplace::none)
            return failed(WriteStatus::name_taken, error_text, name + ": " + system_error_text(EEXIST));
    }

    static std::atomic<std::uint64_t> counter{0};
    const std::string tmp = last + "." + std::to_string(process_id()) + "." + std::to_string(counter++) + ".tmp";
    int fd;
    do {
        // With an explicit mode the file starts as 0600, so nobody else can open it before fchmod
        // sets the exact bits, which the umask does not narrow.
        fd = ::openat(dir.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      mode == kDefaultFileMode ? 0666 : 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return failed(WriteStatus::open_failed, error_text, tmp + ": " + system_error_text(errno));
    // Ends every failure once the temporary file exists. Callers save errno first, since close and
    // unlinkat may change it.
    const auto drop = [&](WriteStatus status, int code) {
        ::unlinkat(dir.get(), tmp.c_str(), 0);
        return failed(status, error_text, name + ": " + system_error_text(code));
    };
    if (mode != kDefaultFileMode && ::fchmod(fd, static_cast<mode_t>(mode) & 07777) != 0) {
        const int code = errno;
        ::close(fd);
        return drop(WriteStatus::write_failed, code);
    }
    std::FILE* stream = ::fdopen(fd, "wb");
    if (!stream) {
        const int code = errno;
        ::close(fd);
        return drop(WriteStatus::write_failed, code);
    }
    errno = 0;
    bool written = fill(stream) && std::fflush(stream) == 0 && ::fsync(fd) == 0;
    int code = errno ? errno : EIO;
    if (std::fclose(stream) != 0 && written) {
        written = false;
        code = errno;
    }
    if (!written) return drop(WriteStatus::write_failed, code);
    if (!rename_in(dir.get(), tmp, last, replace)) {
        code = errno;
        // EEXIST comes from a name taken since the check above, EISDIR from a folder that appeared
        // there; both are reported as name_taken.
        return drop(code == EEXIST || code == EISDIR ? WriteStatus::name_taken : WriteStatus::write_failed, code);
    }
    // The new name survives a power loss only once the folder is flushed.
    ::fsync(dir.get());
    return WriteStatus::ok;
}

}  // namespace corvantel::platform
