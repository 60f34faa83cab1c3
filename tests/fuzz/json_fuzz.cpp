// Random and mutated inputs for the JSON reader and writer, run under
// AddressSanitizer. Checks on every input: the reader never reads out of
// bounds, fails with exactly one known message at the cursor, and what it
// accepts the writer turns into text that reads back to the same value; an
// error reply of the input reads back to the input.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/json/json_reader.h"
#include "diagnostics/json/json_writer.h"
#include "fuzz/fuzz_support.h"

namespace {

using corvantel::JsonReader;
using corvantel::JsonValue;

// check_error compares the reader's text with these strings whole, after cutting off the offset,
// so a new or reworded message in the reader has to be entered here too or the run aborts.
const char* const kMessages[] = {
    "nesting too deep",    "unexpected end", "expected value",       "bad number",         "bad literal",
    "unterminated string", "bad escape",     "short unicode escape", "bad unicode escape", "expected , or ]",
    "expected key",        "expected :",     "expected , or }"};

const char* const kSeeds[] = {
    "{\"cmd\":\"touch\",\"steps\":[{\"x\":10,\"y\":20,\"down\":true},{\"wait\":3}]}",
    "[1, -2.5e+3, 0.0, 1e999, -0, +7, 007, .5, 5.]",
    "\"\\u00e9\\uD83D\\uDE00\\uD83D\\u0041\\uDE00\\n\\t\\\"\\\\\\/\\b\\f\\r\"",
    "{\"a\":{\"b\":{\"c\":[null,true,false,\"\"]}},\"a\":2}",
    "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"
    "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
    "{ \"k\" : [ 1 , { } , [ ] ] , \"\\u0000\" : \"raw\ttab\" }",
    "truex",
    "nul",
    "\"\\uD83D\"",
    "{\"v\":\"0x10\"}",
    "",
};

// any_byte indexes this with sizeof minus one, which leaves out the terminating NUL.
constexpr char kInteresting[] = "[]{}\",:\\u/0123456789eE+-.tfnrl \t\r\nxXaA";

struct Stats {
    unsigned long long accepted = 0;
    unsigned long long refused = 0;
};

// The input is printed as hex because it may hold control bytes, NULs or broken UTF-8. Ending in
// abort lets callers carry on after a check without a branch for failure.
[[noreturn]] void fail(const char* what, std::string_view input) {
    std::fprintf(stderr, "json_fuzz: %s\ninput (%zu bytes):", what, input.size());
    for (unsigned char c : input) std::fprintf(stderr, " %02x", c);
    std::fprintf(stderr, "\n");
    std::abort();
}

// JSON has no notation for infinity or NaN, and NaN does not equal itself, so check_input skips
// the round trip for a value that holds one at any depth.
bool all_finite(const JsonValue& v) {
    if (v.kind == JsonValue::kNumber) return std::isfinite(v.number);
    for (const JsonValue& item : v.items) {
        if (!all_finite(item)) return false;
    }
    for (const auto& [key, member] : v.members) {
        if (!all_finite(member)) return false;
    }
    return true;
}

// Rebuilds the ending from reader.pos and cuts it off: with the cursor at 3, "expected value at
// offset 3" leaves "expected value", which must then match a known message exactly.
void check_error(const JsonReader& reader, std::string_view input) {
    if (reader.error.empty()) fail("failure without an error", input);
    const std::string suffix = " at offset " + std::to_string(reader.pos);
    // The size test has to come first, since the subtraction after it would wrap for a short text.
    // Equal sizes are refused too, because they leave no message in front of the offset.
    if (reader.error.size() <= suffix.size() ||
        reader.error.compare(reader.error.size() - suffix.size(), suffix.size(), suffix) != 0) {
        fail("error offset is not the cursor", input);
    }
    const std::string message = reader.error.substr(0, reader.error.size() - suffix.size());
    for (const char* known : kMessages) {
        if (message == known) return;
    }
    fail("unknown error message", input);
}

// Each input goes through either the error check or the round trip, and then through the error
// reply whatever the reader said. Text left over after the first value is tolerated in the input
// but not in what the writer produced.
void check_input(std::string_view input, Stats& stats) {
    JsonReader reader(input.data(), input.size());
    JsonValue value;
    const bool ok = reader.parse_value(value, 0);
    if (reader.pos > input.size()) fail("cursor past the end", input);
    if (!ok) {
        ++stats.refused;
        check_error(reader, input);
    } else {
        ++stats.accepted;
        if (!reader.error.empty()) fail("success with an error", input);
        if (all_finite(value)) {
            const std::string written = corvantel::json_write(value);
            JsonReader again(written);
            JsonValue copy;
            if (!again.parse_value(copy, 0)) fail("written text does not read back", input);
            if (again.pos != written.size()) fail("written text has a tail", input);
            if (!(copy == value)) fail("written text reads back differently", input);
        }
        (void)value.get_int("v", 0);
        (void)value.get_string("cmd", "");
        (void)value.find("a");
    }

    // The reply is built from the raw input, refused or not, so the writer's escaping also meets
    // bytes that never formed valid JSON.
    const std::string reply = corvantel::json_error_reply(input);
    JsonReader reply_reader(reply);
    JsonValue parsed;
    if (!reply_reader.parse_value(parsed, 0) || reply_reader.pos != reply.size()) {
        fail("error reply does not read back", input);
    }
    // The fallback begins with byte 0x01 so that a missing "error" member is not mistaken for a
    // correct reply to an empty input.
    if (parsed.get_string("error", "\x01missing") != input) fail("error reply changed the text", input);
}

// The generator is seeded once and the pool grows only through keep, so a run repeats the same
// inputs as long as the reader accepts the same ones.
class InputMaker {
public:
    explicit InputMaker(std::uint64_t seed) : rng_(seed) {
        for (const char* s : kSeeds) pool_.emplace_back(s);
    }

    std::string next() {
        // Two draws in ten give random bytes; the other eight copy a pool entry and mutate it one
        // to four times. The pool entry itself stays unchanged.
        const unsigned choice = below(10);
        if (choice < 2) return random_bytes();
        std::string s = pool_[below(static_cast<unsigned>(pool_.size()))];
        const unsigned rounds = 1 + below(4);
        for (unsigned i = 0; i < rounds; ++i) mutate(s);
        if (s.size() > 512) s.resize(512);
        return s;
    }

    // Accepted inputs feed later mutations.
    void keep(const std::string& s) {
        // The limit is well under the 512 bytes next allows, which keeps pool entries short
        // however often they are fed back. Once 2000 are held, a random one is replaced, and that
        // can be one of the seeds.
        if (s.size() > 160) return;
        if (pool_.size() < 2000) {
            pool_.push_back(s);
        } else {
            pool_[below(2000)] = s;
        }
    }

private:
    // n must not be zero, because the modulo would be undefined. Callers therefore add one to
    // sizes that may be zero; the pool is never empty, as the constructor fills it.
    unsigned below(unsigned n) { return static_cast<unsigned>(rng_() % n); }

    char any_byte() { return below(2) ? kInteresting[below(sizeof kInteresting - 1)] : static_cast<char>(rng_()); }

    std::string random_bytes() {
        std::string s(below(64), '\0');
        for (char& c : s) c = any_byte();
        return s;
    }

    void mutate(std::string& s) {
        // The position may equal the size so that an insert can append. Cases that need an
        // existing byte wrap it with the modulo: in a text of 10 bytes, position 10 becomes 0.
        const std::size_t at = s.empty() ? 0 : below(static_cast<unsigned>(s.size() + 1));
        // Cases 0 to 7 are named, so draws 8 to 11, a third of them, reach the default and
        // overwrite one byte.
        switch (below(12)) {
            case 0:
                if (!s.empty()) s[at % s.size()] = any_byte();
                break;
            case 1: s.insert(at, 1, any_byte()); break;
            case 2:
                if (!s.empty()) s.erase(at % s.size(), 1 + below(8));
                break;
            case 3:
                // substr returns a separate string, so the text can be inserted into itself.
                if (!s.empty()) s.insert(at, s.substr(at % s.size(), 1 + below(16)));
                break;
            case 4: s.resize(at); break;
            case 5: {
                const std::string& other = pool_[below(static_cast<unsigned>(pool_.size()))];
                s.insert(at, other.substr(0, below(static_cast<unsigned>(other.size() + 1))));
                break;
            }
            case 6: {
                // The extra d, D and 8 at the end favour surrogates: 4 of the 25 characters are a
                // d or D, which a first digit needs to land in D800 to DFFF.
                static constexpr char kHex[] = "0123456789abcdefABCDEFdD8";
                std::string escape = "\\u";
                for (int i = 0; i < 4; ++i) escape += kHex[below(sizeof kHex - 1)];
                // Half the escapes follow a high surrogate, so the reader meets both proper pairs
                // and a high half followed by something else.
                s.insert(at, below(2) ? escape : "\\uD83D" + escape);
                break;
            }
            case 7: {
                const unsigned depth = 60 + below(10);
                s.insert(at, std::string(depth, below(2) ? '[' : '{'));
                break;
            }
            default:
                if (!s.empty()) s[at % s.size()] = static_cast<char>(rng_());
                break;
        }
    }

    std::mt19937_64 rng_;
    std::vector<std::string> pool_;
};

}  // namespace

int main(int argc, char** argv) {
    const unsigned long long iterations = fuzz::iterations(argc, argv, 1000000);
    Stats stats;
    for (const char* seed : kSeeds) check_input(seed, stats);
    InputMaker maker(0x51ED5EED);
    for (unsigned long long i = 0; i < iterations; ++i) {
        const std::string input = maker.next();
        // check_input returns nothing, so a change in the accepted count is how the loop learns
        // that this input should be kept.
        const unsigned long long accepted = stats.accepted;
        check_input(input, stats);
        if (stats.accepted != accepted) maker.keep(input);
    }
    // The seeds are counted as accepted or refused but not as iterations: with 1000000 iterations
    // the two counts add up to 1000011.
    std::printf("json_fuzz: %llu inputs, %llu accepted, %llu refused\n", iterations, stats.accepted, stats.refused);
    return 0;
}
