// Stand-ins for members the generator writes, for builds without its
// output. Weak and in their own object, so a generated definition replaces
// them; they leave the guest pc to the dispatcher.
#include "generated/hook_members.h"
#include "generated/start_members.h"

#include "runtime/codegen/generated_code.h"

[[gnu::weak]] void gf_afunc_080000C0() { CORVANTEL_TAIL_DISPATCH(0x080000C0u); }
[[gnu::weak]] void gf_tfunc_0800A5E2() { CORVANTEL_TAIL_DISPATCH(0x0800A5E2u); }
[[gnu::weak]] void gf_tfunc_0800E8BE() { CORVANTEL_TAIL_DISPATCH(0x0800E8BEu); }
