/*
 * Defines the one process-wide slot table, whose pointers start out null.
 */
#include "host/session/selfheal_slots.h"

HostSelfHealSlots g_host_selfheal_slots;
