#pragma once
// The session's share of extended video: the internal resolution at start-up,
// the published view geometry, the widescreen instruments and the
// high-resolution statistics of the run summary.
#include "host/session/session_state.h"

namespace corvantel {

// Sets the PPU's internal resolution. A request above 1 without the game's
// line hint fails start-up when the command line asked for it; one that came
// from elsewhere (a mod's scale) is refused with one line and the session
// runs at 1. Returns 0 or the exit code.
int set_up_internal_resolution(Session& s);

// Publishes the PPU margins as the view geometry the game's hooks follow.
void publish_view_geometry(const Session& s);

void arm_widescreen_instruments(const Session& s);
void write_widescreen_reports(const Session& s);

// "presentation ..." and "presentation_jobs ..." when a high-resolution frame exists.
void print_hd_statistics(const Session& s);

}  // namespace corvantel
