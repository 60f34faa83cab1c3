/*
 * Gives the replay tests a machine whose next state follows from its arrays, frame number and keys
 * alone, so that a recording of it can be reproduced exactly. The record helper steps one machine
 * under scripted keys with a capturing session attached through the hooks; the play helper
 * attaches a replaying session to another machine and hands back its flags. In both loops the
 * session is called at the frame boundary, first for the frame that ended and then for the input
 * of the next one, and only after that does the machine step.
 */
#pragma once
// A machine made of a few byte arrays for the replay recorder and player:
// each frame changes them from the frame number and the keys, a "save"
// array changes on some frames, and its checkpoint is its arrays with the
// frame counter. Drives both sides end to end without a guest.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/replay/replay_session.h"

namespace replay_test {

struct SyntheticMachine {
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(4096);
    std::vector<std::uint8_t> video = std::vector<std::uint8_t>(512);
    std::vector<std::uint32_t> calls;  // host bookkeeping
    std::vector<std::uint8_t> save = std::vector<std::uint8_t>(64);
    std::uint64_t frame = 0;
    std::uint64_t generation = 0;
    std::uint64_t save_writes = 0;
    std::uint16_t keys = 0x3FF;
    std::string clock = "0 0 0 0 0";
    // Makes the checkpoint hook report success with no bytes, so the recorder has to refuse the
    // empty checkpoint itself.
    bool empty_checkpoints = false;
    int loads = 0;
    int unwinds = 0;

    void step() {
        const std::uint64_t f = frame;
        ram[f % ram.size()] ^= static_cast<std::uint8_t>(keys ^ f);
        ram[(f * 7) % ram.size()] += static_cast<std::uint8_t>(keys >> 2);
        video[f % video.size()] = static_cast<std::uint8_t>(f * 3);
        // Frames 7, 57, 107 and so on write the save array; save_writes counts these writes and
        // serves as the array's id.
        if (f % 50 == 7) {
            save[f % save.size()] = static_cast<std::uint8_t>(f);
            ++save_writes;
        }
        // Leaves 0, 1 or 2 entries: frame 5 leaves two entries of 5.
        calls.assign(f % 3, static_cast<std::uint32_t>(f));
        clock = std::to_string(f * 280896) + " " + std::to_string(f) + " " + std::to_string(f) + " 0 100";
        ++frame;
    }

    std::vector<std::uint8_t> serialize() const {
        std::vector<std::uint8_t> out(ram);
        out.insert(out.end(), video.begin(), video.end());
        out.insert(out.end(), save.begin(), save.end());
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(frame >> (8 * i)));
        return out;
    }

    // The size is checked first, so a refused checkpoint leaves the machine as it was. At the
    // default sizes it must be 4096 + 512 + 64 + 8 = 4680 bytes. The keys, calls, clock and
    // save_writes are not part of it and keep their values.
    bool load(const std::vector<std::uint8_t>& in, std::string& error) {
        if (in.size() != ram.size() + video.size() + save.size() + 8) {
            error = "wrong size";
            return false;
        }
        std::memcpy(ram.data(), in.data(), ram.size());
        std::memcpy(video.data(), in.data() + ram.size(), video.size());
        std::memcpy(save.data(), in.data() + ram.size() + video.size(), save.size());
        frame = 0;
        // The counter is stored low byte first, so it is rebuilt from its last byte down.
        for (int i = 7; i >= 0; --i) frame = frame << 8 | in[in.size() - 8 + static_cast<std::size_t>(i)];
        ++generation;
        ++loads;
        return true;
    }

    // The lambdas hold a pointer to this machine, so it must stay in place and outlive the session
    // that uses them. In record and play the machine is declared before the session and is
    // therefore destroyed after it.
    corvantel::debug::ReplayHooks hooks() {
        corvantel::debug::ReplayHooks h;
        h.frame_counter = [this] { return frame; };
        h.load_generation = [this] { return generation; };
        h.serialize_checkpoint = [this](std::vector<std::uint8_t>& out, std::string&) {
            out = empty_checkpoints ? std::vector<std::uint8_t>() : serialize();
            return true;
        };
        h.load_checkpoint = [this](const std::vector<std::uint8_t>& in, std::string& error) { return load(in, error); };
        h.host_bookkeeping_text = [this] { return clock; };
        h.parse_host_bookkeeping = [this](const std::string& text) {
            clock = text;
            return true;
        };
        // The pointers are taken anew on each call because step can change the length and the
        // storage of calls. The save array is not listed; it goes through save_memory_snapshot.
        h.diagnostic_regions = [this](std::vector<corvantel::DiagnosticRegion>& out) {
            out.clear();
            out.push_back({"RAM", ram.data(), ram.size(), 0});
            out.push_back({"call-stack", calls.data(), 4 * calls.size(), 1});
            out.push_back({"VIDEO", video.data(), video.size(), 0});
        };
        h.save_memory_snapshot = [this](std::vector<std::uint8_t>& out) { out = save; };
        h.save_memory_id = [this] { return save_writes; };
        h.capture_frame_input = [this](corvantel::DiagnosticFrameInput& in) { in.keys = keys; };
        h.apply_frame_input = [this](const corvantel::DiagnosticFrameInput& in) { keys = in.keys; };
        h.request_unwind = [this] { ++unwinds; };
        return h;
    }
};

// Every bit of 0x3FF is set except in frames 37 to 73 of each 148, where one bit is cleared: frame
// 40 clears bit 0 and gives 0x3FE.
inline std::uint16_t scripted_keys(std::uint64_t frame) {
    return static_cast<std::uint16_t>(0x3FF & ~((frame / 37) % 4 == 1 ? 1u << (frame % 10) : 0u));
}

inline corvantel::debug::ReplayConfig config_for(const std::string& directory) {
    corvantel::debug::ReplayConfig c;
    c.directory = directory;
    c.program_stem = "synthetic";
    c.rom_sha1 = std::string(40, 'a');
    c.build_revision = std::string(40, '0');
    c.build_identity = "0123456789abcdef";
    c.title = "Synthetic Game";
    return c;
}

// Records `frames` frames. With `load_at` the machine is put back, inside
// that frame, to a copy taken at half that frame, as a state load does.
inline std::string record(const std::string& directory, std::uint64_t frames, std::uint64_t load_at = 0,
                          corvantel::debug::ReplayConfig* custom = nullptr) {
    SyntheticMachine m;
    corvantel::debug::ReplaySession rec;
    const corvantel::debug::ReplayConfig cfg = custom ? *custom : config_for(directory);
    if (!rec.start_capture(cfg, m.hooks())) return {};
    std::vector<std::uint8_t> saved;
    for (std::uint64_t i = 0; i < frames; ++i) {
        m.keys = scripted_keys(m.frame);
        rec.record_frame_end();
        rec.record_input('h');
        if (load_at != 0 && i == load_at / 2) saved = m.serialize();
        // The load comes after this frame's input was recorded, so the session can notice it only
        // at the next boundary. With load_at 700 the counter goes back to 350 and the step below
        // makes it 351.
        if (load_at != 0 && i == load_at) {
            std::string error;
            m.load(saved, error);
        }
        m.step();
    }
    // One more boundary gives the last step its fingerprint. The input recorded with it is never
    // followed by a step.
    rec.record_frame_end();
    rec.record_input('h');
    rec.finish();
    return rec.base_path;
}

struct PlayResult {
    bool started = false;
    bool ended = false;
    bool failed = false;
    bool stopped = false;
    std::uint64_t matched = 0;
    int code = 0;
    std::string err;
};

// Plays a recording on a fresh machine; `poke` sees the machine after each
// step, before that frame's fingerprint is compared.
template <class Poke>
PlayResult play(const std::string& segment, Poke&& poke, std::uint64_t limit = 100000) {
    SyntheticMachine m;
    m.ram.assign(m.ram.size(), 0xEE);  // a fresh machine differs until the first checkpoint
    corvantel::debug::ReplaySession pl;
    PlayResult r;
    r.started = pl.start_replay(segment, config_for(""), m.hooks());
    for (std::uint64_t i = 0; r.started && i < limit && !pl.done(); ++i) {
        pl.record_frame_end();
        pl.record_input('h');
        // The input call can end the replay too, and the machine must not step past the last
        // recorded frame.
        if (pl.done()) break;
        m.step();
        poke(m);
    }
    pl.finish();
    r.ended = pl.ended;
    r.failed = pl.failed;
    r.stopped = pl.stopped;
    r.matched = pl.matched_frames;
    // The 2 is this helper's own mark for a replay that did not start.
    r.code = r.started ? corvantel::debug::replay_outcome_code(pl) : 2;
    return r;
}

inline PlayResult play(const std::string& segment) {
    return play(segment, [](SyntheticMachine&) {});
}

}  // namespace replay_test
