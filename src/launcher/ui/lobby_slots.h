#pragma once
// The call forms of the lobby service's slots that the lobby room, its
// action bar and the Host Lobby dialog use. Every slot may be null; the
// helpers answer the caller's fallback then.
#include <cstdint>

#include "launcher/records/netplay_ops.h"

namespace corvantel {

struct LauncherSettings;
struct NetplayMember;
struct NetplayModPlanEntry;

namespace lobby_slot {

using Void = void (*)(void* user);
using Query = std::int32_t (*)(void* user);
using QueryInt = std::int32_t (*)(void* user, std::int32_t value);
using SetInt = void (*)(void* user, std::int32_t value);
using SetByte = void (*)(void* user, std::uint8_t value);
using SetPair = void (*)(void* user, std::int32_t a, std::int32_t b);
using Move = std::int32_t (*)(void* user, std::int32_t from_slot, std::int32_t to_slot);
using MemberInfo = std::int32_t (*)(void* user, std::int32_t index, NetplayMember* out);
using PlanEntry = std::int32_t (*)(void* user, std::int32_t index, NetplayModPlanEntry* out);
using IncomingSwap = std::int32_t (*)(void* user, char* name, std::int32_t size, std::int32_t* from_slot);
using TextBuffer = std::int32_t (*)(void* user, char* buffer, std::int32_t size);
using StartMatch = std::int32_t (*)(void* user, LauncherSettings* settings);
using ConnectionType = const char* (*)(void* user, std::int32_t index, std::int32_t* id);
using NameRejected = std::int32_t (*)(void* user, const char* name);
using CreateLobby = std::int32_t (*)(void* user, const char* name, const char* address, const char* password,
                                     LauncherSettings* settings, std::int32_t lan, std::int32_t max_players);

template <typename Fn>
Fn as(LauncherNetplaySlot slot) {
    return reinterpret_cast<Fn>(slot);
}

}  // namespace lobby_slot

// The answer of a query slot, or `fallback` when the slot is empty.
inline std::int32_t lobby_query(const LauncherNetplayOps* ops, LauncherNetplaySlot slot, std::int32_t fallback) {
    if (ops == nullptr || slot == nullptr) return fallback;
    return lobby_slot::as<lobby_slot::Query>(slot)(ops->user);
}

inline void lobby_call(const LauncherNetplayOps* ops, LauncherNetplaySlot slot) {
    if (ops != nullptr && slot != nullptr) lobby_slot::as<lobby_slot::Void>(slot)(ops->user);
}

inline void lobby_set_int(const LauncherNetplayOps* ops, LauncherNetplaySlot slot, std::int32_t value) {
    if (ops != nullptr && slot != nullptr) lobby_slot::as<lobby_slot::SetInt>(slot)(ops->user, value);
}

inline void lobby_set_byte(const LauncherNetplayOps* ops, LauncherNetplaySlot slot, std::uint8_t value) {
    if (ops != nullptr && slot != nullptr) lobby_slot::as<lobby_slot::SetByte>(slot)(ops->user, value);
}

}  // namespace corvantel
