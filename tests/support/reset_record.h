#pragma once
// One row of a process-reset table: how to dirty a record of process-wide
// state, and what a freshly reset record looks like.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "runtime/reset/process_state.h"

namespace reset_test {

struct Record {
    const char* name;
    std::function<void()> dirty;
    std::function<void()> expect_fresh;
};

// Test names and failures show the record's name, not its bytes.
inline void PrintTo(const Record& r, std::ostream* os) { *os << r.name; }

inline std::string row_name(const ::testing::TestParamInfo<Record>& info) {
    std::string name;
    for (const char* c = info.param.name; *c; ++c) name += *c == ' ' ? '_' : *c;
    return name;
}

// Reset, dirty, reset again: what the record holds then is what any
// session after a dirtying one starts from.
inline void expect_reset_puts_back(const Record& r) {
    runtime_reset_process_state();
    r.dirty();
    runtime_reset_process_state();
    r.expect_fresh();
}

}  // namespace reset_test
