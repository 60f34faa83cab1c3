#pragma once
// Shared pieces of the dispatcher, call-stack, trace and miss tests: the
// core's globals put back to their start values, temporary folders and
// Python run as an independent reader of the files the core writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "runtime/bridge/bridge.h"
#include "runtime/callstack/call_stack.h"
#include "runtime/callstack/execution_context.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/dispatch/dispatcher.h"
#include "runtime/dispatch/hook_slots.h"
#include "runtime/dispatch/ram_code_slot.h"
#include "runtime/memory/memory.h"
#include "runtime/misses/dispatch_miss.h"
#include "runtime/trace/guest_symbols.h"
#include "runtime/trace/trace.h"
#include "runtime/yield/force_interp_slots.h"

namespace core_test {

inline void reset_core_state() {
    g_cpu = GuestCpuState{};
    g_cpu.cpsr = CPU_MODE_SYSTEM;
    runtime_install_yield_context(nullptr);
    runtime_set_cooperative_yield(false);
    g_runtime_yield_pc = 0;
    runtime_trace_init();
    g_runtime_trace_enabled = 0;
    runtime_clear_stacks();
    runtime_call_stack_set_floor(0);
    g_runtime_resume_pc = 0;
    g_runtime_fn_entry_hook = nullptr;
    g_runtime_ram_heal_hook = nullptr;
    g_runtime_thumb_alu_immediate_hook = nullptr;
    g_runtime_dispatch_watch_pcs = {};
    g_runtime_dispatch_watch_hook = nullptr;
    g_runtime_ram_code_views = {};
    g_runtime_guest_memory_view = nullptr;
    g_runtime_force_interp_predicate = nullptr;
    g_runtime_miss_bridge = bridge_run;
    runtime_reset_miss_stats();
    miss_report_detail::reset_report_state_for_tests();
    runtime_set_guest_names(nullptr, 0);
    runtime_set_bios_names(nullptr, 0);
    runtime_set_data_symbols(nullptr, 0);
    runtime_use_generated_dispatch_tables();
}

class TempDir {
public:
    TempDir() {
        static int serial = 0;
        // Unique across the test processes that CTest runs side by side.
        std::random_device entropy;
        path_ = std::filesystem::temp_directory_path() / ("quenlo_core_" + std::to_string(entropy()) +
                                                          std::to_string(entropy()) + "_" + std::to_string(++serial));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

struct PythonResult {
    int status = -1;
    std::string output;
};

// Runs a Python script with the given arguments; standard output and error
// come back as one text.
inline PythonResult run_python(const TempDir& dir, const std::string& script, const std::string& args) {
    const std::string script_path = dir.file("check.py");
    const std::string out_path = dir.file("check.out");
    write_text(script_path, script);
    const std::string cmd = "python3 '" + script_path + "' " + args + " > '" + out_path + "' 2>&1";
    PythonResult r;
    r.status = std::system(cmd.c_str());
    r.output = read_text(out_path);
    return r;
}

}  // namespace core_test
