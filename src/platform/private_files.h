#pragma once
// Files and folders that only the user who runs the program may read: the
// replay recordings hold copies of the configuration, the battery save and
// the whole machine.
#include <cstdio>
#include <string>

namespace corvantel::platform {

// Creates or truncates `path` for binary writing with mode 0600 (an existing
// file is set to 0600 too); a symbolic link at the name is not followed.
// Null when it cannot be opened.
std::FILE* open_private_file(const std::string& path);

// Makes a new directory named `prefix` followed by six random characters,
// mode 0700 (mkdtemp). False with the system's text.
bool make_private_directory(const std::string& prefix, std::string& out, std::string* error_text = nullptr);

}  // namespace corvantel::platform
