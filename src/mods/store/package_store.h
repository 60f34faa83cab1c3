#pragma once
// The package store: packages/(id)/(version)/ under the mods root, each
// version directory holding its manifest.toml beside the package's files.
// ModCatalog::scan_packages rebuilds the catalog's table from it.
#include <string>

// Launcher slot 8: removes one installed version. 1 when removed; 0 with the
// catalog's last_error set (not for null texts).
int remove_package_version(void* user_data, const char* package_id, const char* version);

// A version text that can name one directory of the store and fits the
// launcher records: 1 to 31 bytes of printable ASCII, no '/', '\' or ':',
// not "." or "..".
bool is_storable_version(const std::string& version);
std::string unstorable_version_message(const std::string& version);
