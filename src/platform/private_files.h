#pragma once
// Files and folders that only the user who runs the program may read or
// write: the replay recordings hold copies of the configuration, the battery
// save and the whole machine; the overlay cache holds code that will run, so
// everything on the way to it and every file loaded from it must be owned by
// the user and writable by nobody else.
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

// The user's cache folder: XDG_CACHE_HOME when it is set to an absolute
// path, else ".cache" in the home folder. False with a reason when neither
// can be told.
bool user_cache_base(std::string& out, std::string& error);
// The user's data folder likewise: XDG_DATA_HOME, else ".local/share" in
// the home folder.
bool user_data_base(std::string& out, std::string& error);

// Whether this process may create files in `folder` (its access rights,
// checked with the effective user and capabilities). A folder that does not
// exist yet is judged by the nearest folder above it that does, where it
// would be made. False with the system's reason.
bool folder_writable(const std::string& folder, std::string& reason);

// The user's state folder: XDG_STATE_HOME when it is set to an absolute
// path, else ".local/state" in the home folder (".local" is made when
// missing). False with a reason when neither can be told.
bool user_state_base(std::string& out, std::string& error);

// Makes `path` when it is missing (mode 0700, its parent must exist) and
// checks it: a real folder (no symbolic link), owned by this user, with no
// group or other write bit. False with a reason otherwise.
bool ensure_private_directory(const std::string& path, std::string& error);

// `ensure_private_directory` for `base` and then for every folder of
// `below` (a relative path of '/'-separated names) in turn.
bool ensure_private_directory_tree(const std::string& base, const std::string& below, std::string& error);

// True when `path` is a regular file (no symbolic link) owned by this user
// with no group or other write bit; else false with a reason.
bool check_private_file(const std::string& path, std::string& error);

// The platform part of paths that must never be shared between builds for
// different systems: "linux-x64", "linux-arm64", ...
const char* platform_tag();

}  // namespace corvantel::platform
