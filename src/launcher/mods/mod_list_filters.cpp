/*
 * Decides which mod features and packages are listed, and turns a folder into a link that can be
 * opened. The feature tests combine a feature's own restricted flag with the table's restriction
 * switch; the package test and the count walk the table's features by index and apply those tests.
 * Nothing is cached, so each call asks the table's callbacks again. The folder part checks the
 * path on disk first and only then encodes it as a URL.
 */
#include "launcher/mods/mod_list_filters.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "launcher/mods/mod_ops_words.h"

namespace corvantel {
namespace {

bool fetch_feature(const LauncherModOps* ops, std::int32_t index, QuenloLauncherCModFeature& out) {
    // The loops reuse one record, so without the clearing a field the callback leaves alone would
    // keep the previous feature's value.
    std::memset(&out, 0, sizeof out);
    return ops->get_feature(ops->user_data, index, &out) != 0;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool url_plain(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

}  // namespace

bool launcher_mod_feature_hidden(const LauncherModOps* ops, const QuenloLauncherCModFeature* feature) {
    return feature != nullptr && feature->restricted != 0 && mod_ops_restrict_features(ops);
}

// With the switch off, a restricted feature is still listed only while it is enabled, so this is
// not simply the opposite of launcher_mod_feature_hidden.
bool launcher_mod_feature_shown(const LauncherModOps* ops, const QuenloLauncherCModFeature* feature) {
    if (feature == nullptr) return false;
    if (feature->restricted == 0) return true;
    if (mod_ops_restrict_features(ops)) return false;
    return feature->enabled != 0;
}

// A package is dropped only when it has features and all those fetched are hidden; one with no
// features stays listed. A table lacking the feature callbacks also hides nothing.
bool launcher_mod_package_shown(const LauncherModOps* ops, const char* package_id) {
    if (ops == nullptr || ops->feature_count == nullptr || ops->get_feature == nullptr || package_id == nullptr ||
        !mod_ops_restrict_features(ops))
        return true;
    const std::int32_t count = ops->feature_count(ops->user_data);
    bool any = false;
    QuenloLauncherCModFeature feature;
    for (std::int32_t i = 0; i < count; ++i) {
        if (!fetch_feature(ops, i, feature)) continue;
        if (std::strncmp(feature.package_id, package_id, sizeof feature.package_id) != 0) continue;
        if (!launcher_mod_feature_hidden(ops, &feature)) return true;
        any = true;
    }
    return !any;
}

std::int32_t launcher_mod_feature_shown_count(const LauncherModOps* ops) {
    if (ops == nullptr || ops->feature_count == nullptr || ops->get_feature == nullptr) return 0;
    const std::int32_t count = ops->feature_count(ops->user_data);
    std::int32_t shown = 0;
    QuenloLauncherCModFeature feature;
    for (std::int32_t i = 0; i < count; ++i) {
        if (fetch_feature(ops, i, feature) && launcher_mod_feature_shown(ops, &feature)) ++shown;
    }
    return shown;
}

std::string path_to_file_url(const std::string& path) {
    std::string text = std::filesystem::path(path).lexically_normal().string();
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    // Normalizing may fold the two leading separators of a network path into one, so they are put
    // back: "/srv/share" becomes "//srv/share" again.
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
        if (text.rfind("//", 0) != 0) text = (text.rfind("/", 0) == 0 ? "/" : "//") + text;
    }
    std::string url = text.rfind("//", 0) == 0 ? "file:" : text.rfind("/", 0) == 0 ? "file://" : "file:///";
    static const char kHex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A colon stays plain only as a drive mark, second in the text and before a slash;
        // elsewhere it becomes %3A. A space, byte 0x20, becomes %20.
        if (url_plain(c) || (c == ':' && i == 1 && i + 1 < text.size() && text[i + 1] == '/')) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

bool launcher_folder_url(const char* folder, std::string& url, std::string& error) {
    url.clear();
    error.clear();
    if (folder == nullptr || folder[0] == '\0') {
        error = "No folder selected.";
        return false;
    }
    std::filesystem::path absolute;
    try {
        std::error_code ec;
        absolute = std::filesystem::absolute(std::filesystem::path(folder), ec);
        if (ec) {
            error = ec.message();
            return false;
        }
        const std::filesystem::file_status status = std::filesystem::status(absolute, ec);
        // A missing path is let through here so that it gets the plainer message below instead of
        // the system's text.
        if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
            error = ec.message();
            return false;
        }
        if (!std::filesystem::is_directory(status)) {
            error = "The selected folder does not exist.";
            return false;
        }
        url = path_to_file_url(absolute.string());
        return true;
    } catch (const std::exception& e) {
        url.clear();
        error = std::string("Invalid folder path: ") + e.what();
        return false;
    }
}

}  // namespace corvantel
