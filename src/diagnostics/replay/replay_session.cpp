#include "diagnostics/replay/replay_session.h"
#include "platform/log/messages.h"

#include <cstdio>

using quenlo::log::Module;

namespace corvantel::debug {

bool ReplaySession::start_capture() {
    quenlo::log::message(Module::corvantel_diagnostics, "replay capture is not offered in this build (no recorder)\n");
    return false;
}

bool ReplaySession::start_replay(const std::string& path) {
    quenlo::log::message(Module::corvantel_diagnostics,
                         "cannot play %s: --replay-diagnostic is not offered in this build (no replay player)\n",
                         path.c_str());
    return false;
}

bool ReplaySession::input_pending() const { return false; }

void ReplaySession::record_frame_end() {}

void ReplaySession::record_input(char) {}

void ReplaySession::finish() {}

int replay_outcome_code(const ReplaySession& replay) {
    if (!replay.replaying) return 0;
    if (replay.failed) return 3;
    if (replay.finished) return 0;
    quenlo::log::message(Module::corvantel_diagnostics, "replay stopped early after %llu matched frames\n",
                         static_cast<unsigned long long>(replay.matched_frames));
    return 4;
}

}  // namespace corvantel::debug
