#pragma once
// The program's side of the overlay table: the one instance every overlay
// receives, and the fill that points each field at the core.
#define QUENLO_OVERLAY_TABLE_ONLY
#include "runtime/overlay_runtime_arm.h"

// Zero until selfheal_init fills it; loaded overlays keep a pointer to it.
extern GbaOverlayCallbacks g_overlay_callbacks;

// The view of the attached bus that overlays read work RAM through; made
// anew for g_runtime_bus (empty without one) whenever an overlay finds it
// stale.
extern OverlayBusView g_overlay_bus_view;
void overlay_bus_view_refresh();

// Every field of *table for ABI version 6.
void overlay_callbacks_fill(GbaOverlayCallbacks* table);
