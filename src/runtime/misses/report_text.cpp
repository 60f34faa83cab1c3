/*
 * Builds the two miss reports as text, a TOML proposal and a one-line JSON summary, from the same
 * miss map and the same split into runs. Both builders walk the map in place and send their output
 * through short-lived Piece chains, whose formatters all end in raw(), the one place that reaches
 * the sink and spends the piece's budget. The proposal groups entries under a note for each
 * candidate run, while the JSON marks each miss with a flag. The JSON walks the map twice, so the
 * map must hold still during the call for its region count to agree with those flags.
 */
#include "runtime/misses/report_text.h"

#include <cstring>
#include <iterator>

#include "runtime/dispatch/heal.h"
#include "runtime/misses/dispatch_miss.h"
#include "runtime/misses/miss_runs.h"

namespace miss_report {

namespace {

// Budgets in output bytes, counted after escaping. Each Piece starts with a fresh one, so a long
// entry takes nothing from the next.
constexpr std::size_t kPieceLimit = 1023;
constexpr std::size_t kJsonHeadLimit = 639;

constexpr char kProposalHeader[] =
    "# quenlo_master_misses.toml.frag \xE2\x80\x94 AUTO-GENERATED proposal.\n"
    "# These guest PCs were reached by runtime_dispatch with no generated\n"
    "# function and were bridged through the interpreter this session.\n"
    "# A HUMAN reviews these and merges the genuine ones into the binary's\n"
    "# config; this file is NEVER auto-merged (PRINCIPLES.md \"Never\n"
    "# auto-write game.toml\").\n"
    "#\n"
    "# Proposal shapes:\n"
    "#   [[extra_func]]  \xE2\x80\x94 a standalone missed function entry.\n"
    "#   [[jump_table]]  \xE2\x80\x94 flagged in a comment when a tight run of\n"
    "#       consecutive same-mode misses looks like a computed-jump\n"
    "#       switch's case targets. Sizing the table covers the whole\n"
    "#       switch in ONE entry; prefer it over the per-case [[extra_func]].\n"
    "# BIOS PCs (< 0x4000) belong in bios/gba_bios.toml; cart PCs in the\n"
    "# game's game.toml.\n";

const char* mode_name(std::uint8_t thumb) { return thumb ? "thumb" : "arm"; }

// No static std::string: the abort handler must not run an initialiser.
std::string_view or_unknown(const std::string& s) { return s.empty() ? std::string_view("(unknown)") : s; }

}  // namespace

// Clamps to what is left of the budget: with 5 left, an 8-byte write puts 5 bytes and leaves 0.
// From then on the rest of the chain is dropped silently, and the sink gets no empty writes.
Piece& Piece::raw(const char* data, std::size_t size) {
    const std::size_t n = size < left_ ? size : left_;
    if (n) sink_.put(data, n);
    left_ -= n;
    return *this;
}

Piece& Piece::str(const char* s) { return raw(s, std::strlen(s)); }

Piece& Piece::json_string(const std::string& s) {
    static const char hex[] = "0123456789abcdef";
    for (const char ch : s) {
        // Unsigned, because where char is signed a byte from 0x80 up would be negative, pass the
        // control test below and index hex out of range. Such bytes go out unchanged, which keeps
        // UTF-8 text intact.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            const char esc[2] = {'\\', static_cast<char>(c)};
            raw(esc, 2);
        } else if (c < 0x20) {
            // Two digits suffice as c is below 0x20: a newline, 0x0A, gives 0 and a after the
            // fixed zeros.
            const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            raw(esc, 6);
        } else {
            raw(&ch, 1);
        }
    }
    return *this;
}

// A line break in an identity string would end the TOML comment and leave the remainder to be
// parsed as TOML. The swap is byte for byte, so CR LF becomes two spaces.
Piece& Piece::comment_text(std::string_view s) {
    for (const char ch : s) {
        const char c = (ch == '\n' || ch == '\r') ? ' ' : ch;
        raw(&c, 1);
    }
    return *this;
}

Piece& Piece::hex8(std::uint32_t v) {
    static const char hex[] = "0123456789ABCDEF";
    char text[8];
    // Filled from the lowest digit backwards, so leading zeros stay: 0x8000123 gives 08000123.
    for (int i = 7; i >= 0; --i, v >>= 4) text[i] = hex[v & 15];
    return raw(text, 8);
}

Piece& Piece::dec(std::uint64_t v) {
    // Twenty digits hold the largest 64-bit value. Digits fill the buffer from its end: 507 lands
    // in slots 17 to 19, i stops at 17 and the length is 3.
    char text[20];
    int i = 20;
    // Tests after the first digit, so that zero prints as 0 and not as nothing.
    do {
        text[--i] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    return raw(text + i, static_cast<std::size_t>(20 - i));
}

void proposal_text(Sink& sink, const Identity& id) {
    // The header's own length is its limit, so it goes out whole whatever kPieceLimit is; the 1
    // taken off is the terminating NUL.
    Piece(sink, sizeof kProposalHeader - 1).raw(kProposalHeader, sizeof kProposalHeader - 1);
    Piece(sink, kPieceLimit)
        .str("#\n# game:  ")
        .comment_text(or_unknown(id.program))
        .str("\n# code:  ")
        .comment_text(or_unknown(id.code))
        .str("\n# sha1:  ")
        .comment_text(or_unknown(id.sha1))
        .str("\n\n");
    const auto& misses = g_runtime_dispatch_misses;
    for_each_miss_run(misses.begin(), misses.end(), [&](auto first, auto last, std::size_t length, bool candidate) {
        // The note comes before the run's entries and does not replace them. Thumb misses at
        // 0x08000100, 0x08000110 and 0x08000120 give length 3 and a range printed with both ends
        // included, as last is one past the run.
        if (candidate) {
            Piece(sink, kPieceLimit)
                .str("# \xE2\x94\x80\xE2\x94\x80 JUMP-TABLE CANDIDATE: ")
                .dec(length)
                .str(" consecutive ")
                .str(mode_name(first->second.thumb))
                .str(" misses in [0x")
                .hex8(first->first)
                .str(", 0x")
                .hex8(std::prev(last)->first)
                .str(
                    "] \xE2\x94\x80\xE2\x94\x80\n"
                    "# Likely the case targets of a computed-jump switch the finder\n"
                    "# could not size. PREFER one sized [[jump_table]] over the ")
                .dec(length)
                .str(
                    "\n# [[extra_func]] below: find the abs32 table base (the\n"
                    "# `ldr rT,[pc,#..]; add rT,index<<2; ldr/mov pc` dispatcher) and\n"
                    "# add `[[jump_table]] addr=<base> stride=4 count=<CMP bound> format=\"abs32\" "
                    "entries_mode=\"auto\"`.\n");
        }
        for (auto it = first; it != last; ++it) {
            Piece(sink, kPieceLimit)
                .str("[[extra_func]]\naddr = 0x")
                .hex8(it->first)
                .str("\nmode = \"")
                .str(mode_name(it->second.thumb))
                .str("\"\nnote = \"proposed from self-heal miss-log; bridged x")
                .dec(it->second.count)
                .str(candidate ? "; part of a JUMP-TABLE CANDIDATE (prefer a sized [[jump_table]])" : "")
                .str("\"\n\n");
        }
    });
}

void coverage_json(Sink& sink, const Identity& id, const char* reason) {
    std::uint64_t healed = 0, native_calls = 0, inflight = 0, failed = 0;
    selfheal_stats(&healed, &native_calls, &inflight, &failed);
    const auto& misses = g_runtime_dispatch_misses;
    // Counted ahead of the list because the total stands in the head, before any miss is written.
    const std::size_t candidates = count_candidate_runs(misses.begin(), misses.end());
    // All three must hold: an empty miss map is not enough if anything was healed or even one
    // instruction was interpreted.
    const bool static_run = misses.empty() && healed == 0 && g_runtime_interpreted_insns == 0;
    Piece(sink, kJsonHeadLimit)
        .str("{\"ok\":true,\"program\":\"")
        .json_string(id.program)
        .str("\",\"code\":\"")
        .json_string(id.code)
        .str("\",\"sha1\":\"")
        .json_string(id.sha1)
        .str("\",\"coverage\":\"")
        .str(static_run ? "FULLY_STATIC" : "NOT_STATIC")
        .str("\",\"enabled\":")
        .str(selfheal_enabled() ? "true" : "false")
        .str(",\"distinct_misses\":")
        .dec(misses.size())
        .str(",\"interpreted_insns\":")
        .dec(g_runtime_interpreted_insns)
        .str(",\"healed_native\":")
        .dec(healed)
        .str(",\"native_calls\":")
        .dec(native_calls)
        .str(",\"inflight\":")
        .dec(inflight)
        .str(",\"failed\":")
        .dec(failed)
        .str(",\"jump_table_candidate_regions\":")
        .dec(candidates)
        .str(",");
    // A null reason leaves the key out. The head already ends in a comma, so either this key or
    // the misses array can follow it.
    if (reason) {
        Piece(sink, kPieceLimit).str("\"phase\":\"").json_string(reason).str("\",");
    }
    Piece(sink, kPieceLimit).str("\"misses\":[");
    // Kept outside the lambda because the array runs on across runs: only the very first miss goes
    // without a leading comma.
    bool first_entry = true;
    for_each_miss_run(misses.begin(), misses.end(), [&](auto first, auto last, std::size_t, bool candidate) {
        for (auto it = first; it != last; ++it) {
            std::uint64_t calls = 0;
            // Asked by pc and mode together; the call count is reported only when the answer is
            // yes, otherwise 0.
            const bool is_healed = selfheal_query_healed(it->first, it->second.thumb, &calls) != 0;
            Piece(sink, kPieceLimit)
                .str(first_entry ? "" : ",")
                .str("{\"pc\":\"0x")
                .hex8(it->first)
                .str("\",\"mode\":\"")
                .str(mode_name(it->second.thumb))
                .str("\",\"bridged\":")
                .dec(it->second.count)
                .str(",\"healed\":")
                .str(is_healed ? "true" : "false")
                .str(",\"native_calls\":")
                .dec(is_healed ? calls : 0)
                .str(",\"jump_table_candidate\":")
                .str(candidate ? "true" : "false")
                .str("}");
            first_entry = false;
        }
    });
    // A Piece of its own, so the closing brackets are written even when an entry before them was
    // cut. With no misses the array is simply empty.
    Piece(sink, kPieceLimit).str("]}");
}

}  // namespace miss_report
