#pragma once
// Runs a Python script (its standard library is the independent reference
// for TOML and CRC-32 here) on one file and returns what it printed.
#include <cstdio>
#include <string>

#include "support/scratch_dir.h"

namespace mods_test {

inline std::string run_python(const quenlo_test::ScratchDir& dir, const std::string& script, const std::string& arg) {
    const std::string script_path = dir / "oracle.py";
    quenlo_test::write_text(script_path, script);
    const std::string cmd = "python3 '" + script_path + "' '" + arg + "' 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

}  // namespace mods_test
