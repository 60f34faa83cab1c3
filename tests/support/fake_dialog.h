#pragma once
// A stand-in for zenity or kdialog on PATH. It records its name and every
// argument (each NUL-terminated, a run ended by a line feed) in $FAKE_LOG,
// writes $FAKE_ERR to standard error, prints $FAKE_PICK and exits with
// $FAKE_EXIT; with $FAKE_CRASH set it ends itself by SIGSEGV first.
#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace quenlo_test {

inline constexpr const char* kFakeDialog = R"SH(#!/bin/sh
printf '%s\0' "${0##*/}" >> "$FAKE_LOG"
for a in "$@"; do printf '%s\0' "$a" >> "$FAKE_LOG"; done
printf '\n' >> "$FAKE_LOG"
[ -n "$FAKE_CRASH" ] && kill -SEGV $$
printf '%s' "$FAKE_ERR" >&2
printf '%s' "$FAKE_PICK"
exit "${FAKE_EXIT:-0}"
)SH";

// Writes the stand-in as `folder`/`name`, runnable by its owner.
inline void install_fake_dialog(const std::string& folder, const std::string& name) {
    const std::string path = folder + "/" + name;
    write_text(path, kFakeDialog);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
}

// The recorded runs: each a list of program name and arguments.
inline std::vector<std::vector<std::string>> fake_dialog_runs(const std::string& log) {
    std::vector<std::vector<std::string>> out;
    std::vector<std::string> run;
    std::string item;
    for (char c : read_text(log).value_or("")) {
        if (c == '\0') {
            run.push_back(item);
            item.clear();
        } else if (c == '\n' && item.empty()) {
            out.push_back(run);
            run.clear();
        } else {
            item += c;
        }
    }
    return out;
}

}  // namespace quenlo_test
