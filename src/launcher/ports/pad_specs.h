/*
 * Gives each port its own namespace of pad-binding calls, so that callers pass a path and a pad
 * but never a spec. The macro below generates thin inline wrappers, and each one adds its port's
 * spec and forwards to the function of the same name in pad_binds.h. No state lives here: the
 * wrappers of one port share the single store that pad_binds.cpp keeps for that spec. Switching a
 * port to another path therefore reloads that store, while the other port's store is untouched.
 */
#pragma once
// The two input.ini kinds: the PlayStation port's (input.ini beside its
// keybinds file) and the N64 port's (input.ini beside input.cfg), each the
// pad-binding store bound to its spec.
#include <cstddef>
#include <cstdint>

#include "launcher/ports/pad_binds.h"

namespace corvantel {

// Returns the address of one constant object, never null and the same on each call. That matters
// because stores are found by comparing spec pointers; passing a copy of the spec would claim a
// second slot.
const PadBindSpec* psx_pad_spec();
const PadBindSpec* n64_pad_spec();

// The wrappers call through corvantel:: to name the outer function rather than the one being
// defined. The last size parameter of pad_binds_profile_at is ns_ because a plain ns would be
// replaced by the macro argument. A function added to pad_binds.h needs its own wrapper here
// before both ports can use it this way. Keep // comments out of the body: the backslash joins
// lines before comments are removed, so one would swallow the rest of the macro.
#define QUENLO_PAD_STORE_INSTANCE(ns, spec_fn)                                                                   \
    namespace ns {                                                                                               \
    inline void pad_binds_reload(const char* path) { corvantel::pad_binds_reload(spec_fn(), path); }             \
    inline void pad_binds_binding_text(const char* path, const char* pad, std::int32_t key, char* buf,           \
                                       std::size_t size) {                                                       \
        corvantel::pad_binds_binding_text(spec_fn(), path, pad, key, buf, size);                                 \
    }                                                                                                            \
    inline void pad_binds_binding_set(const char* path, const char* pad, std::int32_t key, std::int32_t kind,    \
                                      std::int32_t code, std::int32_t direction) {                               \
        corvantel::pad_binds_binding_set(spec_fn(), path, pad, key, kind, code, direction);                      \
    }                                                                                                            \
    inline void pad_binds_profile_reset(const char* path, const char* pad) {                                     \
        corvantel::pad_binds_profile_reset(spec_fn(), path, pad);                                                \
    }                                                                                                            \
    inline void pad_binds_profile_rename(const char* path, const char* pad, const char* name, std::int32_t dz) { \
        corvantel::pad_binds_profile_rename(spec_fn(), path, pad, name, dz);                                     \
    }                                                                                                            \
    inline void pad_binds_profile_save(const char* path, const char* pad, const char* name, std::int32_t custom, \
                                       std::int32_t dz) {                                                        \
        corvantel::pad_binds_profile_save(spec_fn(), path, pad, name, custom, dz);                               \
    }                                                                                                            \
    inline void pad_binds_profile_set_name(const char* path, const char* pad, const char* name) {                \
        corvantel::pad_binds_profile_set_name(spec_fn(), path, pad, name);                                       \
    }                                                                                                            \
    inline void pad_binds_profile_delete(const char* path, const char* pad) {                                    \
        corvantel::pad_binds_profile_delete(spec_fn(), path, pad);                                               \
    }                                                                                                            \
    inline std::int32_t pad_binds_profile_count(const char* path) {                                              \
        return corvantel::pad_binds_profile_count(spec_fn(), path);                                              \
    }                                                                                                            \
    inline std::int32_t pad_binds_profile_at(const char* path, std::int32_t index, char* key, std::size_t ks,    \
                                             char* name, std::size_t ns_) {                                      \
        return corvantel::pad_binds_profile_at(spec_fn(), path, index, key, ks, name, ns_);                      \
    }                                                                                                            \
    inline void pad_binds_profile_custom_name(const char* path, const char* pad, char* buf, std::size_t size) {  \
        corvantel::pad_binds_profile_custom_name(spec_fn(), path, pad, buf, size);                               \
    }                                                                                                            \
    inline std::int32_t pad_binds_profile_name_custom(const char* path, const char* pad) {                       \
        return corvantel::pad_binds_profile_name_custom(spec_fn(), path, pad);                                   \
    }                                                                                                            \
    inline std::int32_t pad_binds_profile_deadzone(const char* path, const char* pad) {                          \
        return corvantel::pad_binds_profile_deadzone(spec_fn(), path, pad);                                      \
    }                                                                                                            \
    }

// As an example, psx_pad_store::pad_binds_profile_count(path) runs
// corvantel::pad_binds_profile_count(psx_pad_spec(), path). A further port needs its line here,
// ahead of the #undef that keeps the macro from leaking into including files, and its spec takes
// another of the VUI_PAD_MAX_STORES slots.
QUENLO_PAD_STORE_INSTANCE(psx_pad_store, psx_pad_spec)
QUENLO_PAD_STORE_INSTANCE(n64_pad_store, n64_pad_spec)

#undef QUENLO_PAD_STORE_INSTANCE

}  // namespace corvantel
