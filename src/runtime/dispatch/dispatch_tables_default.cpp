// Empty dispatch tables for builds without generated code. Weak, so that a
// generated source defining the real tables replaces them at link time.
#include "runtime/dispatch/dispatcher.h"

[[gnu::weak]] extern const GuestDispatchEntry g_guest_dispatch_table[1] = {};
[[gnu::weak]] extern const std::uint32_t g_guest_dispatch_count = 0;
[[gnu::weak]] extern const GuestDispatchEntry g_bios_dispatch_table[1] = {};
[[gnu::weak]] extern const std::uint64_t g_bios_dispatch_count = 0;
