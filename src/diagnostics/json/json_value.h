#pragma once
// A parsed JSON value: one record that carries a field for every kind.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace corvantel {

struct JsonValue {
    static constexpr std::int32_t kNull = 0;
    static constexpr std::int32_t kBool = 1;
    static constexpr std::int32_t kNumber = 2;
    static constexpr std::int32_t kString = 3;
    static constexpr std::int32_t kArray = 4;
    static constexpr std::int32_t kObject = 5;

    std::int32_t kind = kNull;
    bool boolean = false;
    double number = 0.0;  // there is no separate integer kind
    std::string text;     // bytes after escape decoding
    std::vector<JsonValue> items;
    // Keys in byte-wise order, each at most once.
    std::map<std::string, JsonValue, std::less<>> members;

    // The member's value, or null when this is not an object or lacks the key.
    const JsonValue* find(std::string_view key) const;
    // The member's text when it is a string member of an object; else fallback.
    std::string get_string(std::string_view key, const std::string& fallback) const;
    // A number member truncated toward 0, or a string member converted like
    // strtoll with base 0 when at least one character converts; else fallback.
    // Numbers beyond the 64-bit range saturate; NaN gives the fallback.
    std::int64_t get_int(std::string_view key, std::int64_t fallback) const;
};

// Equal kind and equal meaningful field (numbers compare as doubles).
bool operator==(const JsonValue& a, const JsonValue& b);

}  // namespace corvantel
