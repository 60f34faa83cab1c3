#pragma once
// Writing a file inside one folder without a window between the check and
// the write: the folder is opened once and the file is made relative to that
// open folder, so a link swapped in at any moment never leads the write
// somewhere else.
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/file_io.h"

namespace corvantel::platform {

enum class FolderReplace {
    any,   // whatever has the name is replaced (a link by the file)
    none,  // name_taken when anything has the name
};

// Writes `data` as `name` below `root`. `name` is one or more '/'-separated
// parts (no "..", not absolute, no trailing '/'; empty and "." parts are
// skipped). `root` is opened once
// with O_DIRECTORY (links in `root` itself are the caller's choice), every
// folder of `name` below it is opened relative to the one before with
// O_NOFOLLOW, so a link there refuses the write; the bytes go into a new
// temporary file made in the last folder (O_CREAT|O_EXCL|O_NOFOLLOW, `mode`
// or kDefaultFileMode), are flushed to the device, and the temporary file is
// renamed to the last part relative to the same open folder. A link at the
// name is therefore replaced, never written through; a folder at the name is
// refused. On failure nothing of the write is left and `error_text` says why.
WriteStatus write_file_below(const std::string& root, const std::string& name, const void* data, std::size_t size,
                             int mode, FolderReplace replace, std::string* error_text = nullptr);

// The same for a writer that streams: `fill` writes the contents into the
// temporary file (false from it, or a failed stream, abandons the write).
using FolderFill = std::function<bool(std::FILE*)>;
WriteStatus write_file_below(const std::string& root, const std::string& name, const FolderFill& fill, int mode,
                             FolderReplace replace, std::string* error_text = nullptr);

// A file the program makes at `path` (a report, a dump, a ring): written as
// write_file_below writes into the folder that holds `path`, so it appears
// whole or not at all and a link at the name is replaced, never written
// through. A device or a pipe at the name itself (a FIFO the user named as
// the output) is written into instead.
WriteStatus write_made_file(const std::string& path, const FolderFill& fill, std::string* error_text = nullptr);
WriteStatus write_made_file(const std::string& path, const void* data, std::size_t size,
                            std::string* error_text = nullptr);

// The same for a writer that prints as it goes: the stream writes into a new
// temporary file in the folder of `path` (or into the device or pipe there),
// and commit() flushes it, renames it into place and closes it. A MadeFile
// dropped without commit() leaves nothing.
class MadeFile {
public:
    explicit MadeFile(const std::string& path);
    ~MadeFile();
    MadeFile(const MadeFile&) = delete;
    MadeFile& operator=(const MadeFile&) = delete;
    // nullptr when the file could not be made (error() says why).
    std::FILE* stream() const { return stream_; }
    bool commit();
    const std::string& error() const { return error_; }

private:
    void discard();
    std::string path_;
    std::string name_;
    std::string temp_;
    std::string error_;
    int folder_ = -1;
    std::FILE* stream_ = nullptr;
};

// The same for a file written while the session runs (a trace): the new file
// is made under a temporary name, renamed into place at once and handed back
// open for writing, so what was written survives a crash. nullptr with the
// reason on failure; the caller closes the stream.
std::FILE* open_made_file(const std::string& path, std::string* error_text = nullptr);

// True when `name` is a path that write_file_below takes.
bool is_relative_name(const std::string& name);

}  // namespace corvantel::platform
