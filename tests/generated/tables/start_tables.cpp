// The start members as the game dispatch table of a generated build, and the
// static initialiser that registers their names.
#include "generated/start_members.h"

#include <iterator>

// Maps guest addresses to the host functions that run them. An address inside a function has its
// own row naming that function, with the third field set to 1 where a function's first row has 0:
// 0x03000230 leads to gf_afunc_0300022C. Rows ascend by address, and the count comes from the
// array itself.
extern const GuestDispatchEntry g_guest_dispatch_table[] = {
    {0x0300022Cu, 0, 0, 0, gf_afunc_0300022C}, {0x03000230u, 0, 1, 0, gf_afunc_0300022C},
    {0x03000234u, 0, 1, 0, gf_afunc_0300022C}, {0x03000238u, 0, 1, 0, gf_afunc_0300022C},
    {0x03000478u, 0, 0, 0, gf_afunc_03000478}, {0x0300047Cu, 0, 1, 0, gf_afunc_03000478},
    {0x03000480u, 0, 1, 0, gf_afunc_03000478}, {0x03000484u, 0, 1, 0, gf_afunc_03000478},
    {0x03000488u, 0, 1, 0, gf_afunc_03000478}, {0x0300048Cu, 0, 1, 0, gf_afunc_03000478},
    {0x03000490u, 0, 1, 0, gf_afunc_03000478}, {0x03000494u, 0, 1, 0, gf_afunc_03000478},
    {0x03000498u, 0, 1, 0, gf_afunc_03000478}, {0x0300049Cu, 0, 1, 0, gf_afunc_03000478},
    {0x08000000u, 0, 0, 0, gf_start_vector},
};
extern const std::uint32_t g_guest_dispatch_count = std::size(g_guest_dispatch_table);

namespace {

struct RegisterGuestNames {
    RegisterGuestNames() { runtime_set_guest_names(g_start_member_names, g_start_member_name_count); }
};
// Constructing this object makes the registration call during static initialisation, so no code
// has to ask for it.
const RegisterGuestNames register_guest_names;

}  // namespace
