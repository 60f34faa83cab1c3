#pragma once
// An argument vector with the program path in front, as main receives it.
#include <string>
#include <vector>

namespace host_test {

struct Argv {
    explicit Argv(std::vector<std::string> args) : strings(std::move(args)) {
        strings.insert(strings.begin(), "OrrivaneQuenlo");
        for (const std::string& s : strings) pointers.push_back(s.c_str());
    }
    int argc() const { return static_cast<int>(pointers.size()); }
    const char* const* argv() const { return pointers.data(); }
    std::vector<std::string> strings;
    std::vector<const char*> pointers;
};

}  // namespace host_test
