// The package records' own checks and the text helpers the manifest and the
// catalog share.
#include "mods/manifest/mod_package.h"

#include "mods/manifest/manifest.h"

bool is_valid_mod_id(const std::string& id) {
    if (id.empty() || id.size() > 96) return false;
    // Refusing dots at both ends rules out "." and "..", which would be special as path
    // components.
    if (id.front() == '.' || id.back() == '.') return false;
    for (unsigned char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

namespace {
// isspace in the "C" locale, without the locale.
bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
}  // namespace

std::string trim_text(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_c_space(text[begin])) ++begin;
    while (end > begin && is_c_space(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// The pointer refers into `features` and becomes stale when that vector grows.
const ModFeature* ModPackage::find_feature(const std::string& feature_id) const {
    for (const ModFeature& feature : features) {
        if (feature.id == feature_id) return &feature;
    }
    return nullptr;
}

// Types other than 0 and 1 are handled as integers. The default is checked through the same path,
// in ManifestReader::finish.
bool ModOption::validate_value(const std::string& value, std::string* error) const {
    auto fail = [&](const char* tail) {
        if (error) *error = label + tail;
        return false;
    };
    if (type == 0) {
        if (value == "true" || value == "false") return true;
        return fail(" must be true or false");
    }
    if (type == 1) {
        for (const ModOptionChoice& choice : choices) {
            if (choice.value == value) return true;
        }
        return fail(" has an unknown choice");
    }
    std::int64_t v = 0;
    // A step of zero or less is refused here, before the remainder below would divide by it.
    if (!parse_manifest_integer(value, v) || step <= 0 || v < min || v > max) {
        return fail(" is outside its allowed range");
    }
    // The difference may exceed the 64-bit range when min and max are far apart.
    unsigned __int128 offset = static_cast<unsigned __int128>(static_cast<__int128>(v) - static_cast<__int128>(min));
    // Steps count from min, not from zero. With min 5 and step 10, 25 has offset 20 and passes,
    // while 20 has offset 15, leaves 5 and is refused. max itself need not lie on a step.
    if (offset % static_cast<unsigned __int128>(step) != 0) return fail(" is outside its allowed range");
    return true;
}
