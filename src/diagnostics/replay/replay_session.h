#pragma once
// The replay object of one session. This build has neither the recorder nor
// the player: both starts refuse with a line that says so, and the session
// keeps its frame calls and shutdown outcome so that both plug in here.
#include <cstdint>
#include <string>

namespace corvantel::debug {

class ReplaySession {
public:
    ReplaySession() = default;
    ReplaySession(const ReplaySession&) = delete;
    ReplaySession& operator=(const ReplaySession&) = delete;
    ~ReplaySession() { finish(); }

    // False prints the reason on standard error.
    bool start_capture();
    bool start_replay(const std::string& path);

    bool input_pending() const;
    void record_frame_end();
    void record_input(char driver);
    // Ends a recording or closes a player; safe to call more than once.
    void finish();

    bool capturing = false;
    bool replaying = false;
    bool finished = false;  // end record reached with every frame matched
    bool failed = false;    // the player saw a mismatch
    std::uint64_t matched_frames = 0;
};

// The shutdown's verdict on a replay: 0 when none played or it finished with
// every frame matched, 3 on a mismatch, 4 (with its line on standard error)
// when it stopped early.
int replay_outcome_code(const ReplaySession& replay);

}  // namespace corvantel::debug
