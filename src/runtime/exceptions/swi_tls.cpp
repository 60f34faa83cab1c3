// The SWI entry whose bits come from the dispatcher's thread-local target;
// kept apart so that it is linked only where generated code uses it.
#include "runtime/exceptions/exceptions.h"

extern thread_local std::uint32_t g_runtime_tls_target;

void runtime_swi_tls() { runtime_swi(g_runtime_tls_target); }
