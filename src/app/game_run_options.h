#pragma once
// This game's run options, filled in at the top where the game's view hooks
// are linked.
#include "host/config/run_options.h"

namespace corvantel {

// This game's record, its extended-view installer included.
RunOptions make_game_run_options();

}  // namespace corvantel
