#pragma once
// Guaranteed tail calls. Clang can be told (musttail, for callers and callees
// of the same signature); GCC turns calls in tail position into jumps at -O2,
// which the dispatcher's assembly test holds it to.
#if defined(__clang__)
#define QUENLO_MUSTTAIL [[clang::musttail]]
#else
#define QUENLO_MUSTTAIL
#endif
