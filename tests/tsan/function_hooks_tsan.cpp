// Two plug-in threads register hooks (with identifiers from short-lived
// buffers) and switch them on and off, a third disables everything now and
// then, while the guest thread runs entry checks. Afterwards the enabled
// count equals the number of enabled entries, every handled call was
// counted, and a declining handler never left a change behind.
// ThreadSanitizer reports any unsynchronised access to the table.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "runtime/plugins/function_hooks.h"

namespace {

std::atomic<std::uint64_t> g_handled{0};

int handles(std::uint32_t, std::uint32_t, GuestCpuState* cpu) {
    ++cpu->R[1];
    g_handled.fetch_add(1, std::memory_order_relaxed);
    return 1;
}
int declines(std::uint32_t, std::uint32_t, GuestCpuState* cpu) {
    cpu->R[0] = 0xBAD;
    cpu->cpsr = 0;
    return 0;
}

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "function_hooks: %s\n", what);
    std::exit(1);
}

void plugin(int which, std::atomic<bool>* stop) {
    for (std::uint32_t i = 0; i < 12; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "plug%d", which);
        gba_mod_register_function_hook(id, 0x08000000u + 4u * i, 0, which == 0 ? declines : handles);
        std::memset(id, 0, sizeof id);
        std::this_thread::yield();
    }
    const std::string id = "plug" + std::to_string(which);
    for (int round = 0; !stop->load(); ++round) gba_mod_enable_function_hooks(id.c_str(), round & 1);
}

}  // namespace

int main() {
    std::atomic<bool> stop{false};
    std::thread a(plugin, 0, &stop);
    std::thread b(plugin, 1, &stop);
    std::thread c([&stop] {
        while (!stop.load()) {
            gba_mod_disable_all_function_hooks();
            std::this_thread::yield();
        }
    });

    GuestCpuState cpu{};
    cpu.cpsr = 0x1F;
    std::uint64_t handled_here = 0;
    for (std::uint32_t step = 0; step < 400000; ++step) {
        const std::uint32_t r1 = cpu.R[1];
        const int handled = gba_mod_function_entry(0x08000000u + 4u * (step % 12), 0, &cpu);
        if (handled) {
            ++handled_here;
            check(cpu.R[1] == r1 + 1, "a handled call lost the handler's change");
        }
        check(cpu.R[0] == 0 && cpu.cpsr == 0x1F, "a declining handler left a change");
    }
    stop.store(true);
    a.join();
    b.join();
    c.join();

    std::int32_t enabled = 0;
    const std::int32_t n = g_trusted_plugin_hook_count.load();
    for (std::int32_t i = 0; i < n; ++i) enabled += g_trusted_plugin_hooks[i].enabled.load();
    check(n == 24, "entry count");
    check(g_trusted_plugin_hook_enabled_count.load() == enabled, "enabled count differs from the entries");
    check(gba_mod_function_hook_calls() == handled_here && g_handled.load() == handled_here, "handled calls");
    std::printf("function_hooks: %llu handled calls, %d enabled at the end\n",
                static_cast<unsigned long long>(handled_here), enabled);
    return 0;
}
