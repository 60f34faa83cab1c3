/*
 * Typed access to a parsed value and comparison of two values. The getters go through find, which
 * answers null for anything but an object, so they can be called on a value of any kind and fall
 * back without a check by the caller.
 */
#include "diagnostics/json/json_value.h"

#include <cmath>
#include <cstdlib>

namespace corvantel {
namespace {

std::int64_t truncate_to_int64(double value, std::int64_t fallback) {
    if (std::isnan(value)) return fallback;
    // 2^63 is exact in a double; everything at or past it saturates.
    constexpr double kLimit = 9223372036854775808.0;
    // Both limits are tested before the cast, because converting a double outside the target range
    // is undefined. -2.9 passes through and becomes -2.
    if (value >= kLimit) return INT64_MAX;
    if (value <= -kLimit) return INT64_MIN;
    return static_cast<std::int64_t>(value);
}

}  // namespace

const JsonValue* JsonValue::find(std::string_view key) const {
    if (kind != kObject) return nullptr;
    const auto it = members.find(key);
    // Points into the map, so it is valid only while that member exists.
    return it == members.end() ? nullptr : &it->second;
}

std::string JsonValue::get_string(std::string_view key, const std::string& fallback) const {
    const JsonValue* member = find(key);
    if (member == nullptr || member->kind != kString) return fallback;
    return member->text;
}

std::int64_t JsonValue::get_int(std::string_view key, std::int64_t fallback) const {
    const JsonValue* member = find(key);
    if (member == nullptr) return fallback;
    if (member->kind == kNumber) return truncate_to_int64(member->number, fallback);
    if (member->kind != kString) return fallback;
    const char* begin = member->text.c_str();
    char* end = nullptr;
    // Base 0 reads "0x10" as 16 and "010" as 8; "12ms" gives 12, as trailing text is ignored.
    // Values out of range saturate in strtoll.
    const long long value = std::strtoll(begin, &end, 0);
    if (end == begin) return fallback;
    return value;
}

bool operator==(const JsonValue& a, const JsonValue& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case JsonValue::kBool: return a.boolean == b.boolean;
        case JsonValue::kNumber: return a.number == b.number;
        case JsonValue::kString: return a.text == b.text;
        case JsonValue::kArray: return a.items == b.items;
        case JsonValue::kObject: return a.members == b.members;
        // Two nulls are equal.
        default: return true;
    }
}

}  // namespace corvantel
