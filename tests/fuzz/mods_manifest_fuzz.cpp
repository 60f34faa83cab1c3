// Damaged package manifests under AddressSanitizer: a full manifest mutated
// line by line and byte by byte, with huge arrays, deep and unknown headers
// and binary bytes mixed in. Checks on every input: nothing is read out of
// bounds; a refusal carries a message; an accepted package keeps every rule
// the catalog relies on (valid ids, unique features, option defaults that
// pass their own check, cheat features off by default) and its cheats write
// only work RAM.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "mods/catalog/mod_catalog.h"
#include "mods/cheats/codebreaker.h"
#include "mods/manifest/manifest.h"

namespace {

const char* const kLoop = "fuzz_mods_manifest";

// The cheat hangs on "lives", which does not ask to be enabled, because check_accepted rejects a
// cheat on a feature that is on by default; "hud" could not carry it. Each entry ends in a
// newline, so mutate can repeat it whole.
const char* const kSeed =
    "format_version = 1\n"
    "id = \"demo.pack\"\nversion = \"1.2.0\"\nname = \"Demo\"\nauthor = \"A \\\"q\\\"\" # note\n"
    "[[target]]\ngame_id = \"orrivane-us\"\nrom_sha1 = \"0123456789abcdef0123456789abcdef01234567\"\n"
    "[[feature]]\nid = \"hud\"\nname = \"HUD\"\ndefault_enabled = true\n"
    "[[feature]]\nid = \"lives\"\nname = \"Lives\"\n"
    "[[option]]\nfeature = \"hud\"\nid = \"scale\"\nlabel = \"Scale\"\ntype = \"integer\"\ndefault = 2\n"
    "min = 1\nmax = 4\nstep = 1\n"
    "[[option]]\nfeature = \"hud\"\nid = \"style\"\nlabel = \"Style\"\ntype = \"choice\"\ndefault = \"a\"\n"
    "[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n[[option.choice]]\nvalue = \"b\"\nlabel = \"B\"\n"
    "[[plugin]]\nfeature = \"hud\"\nid = \"orrivane.adaptive-view\"\n"
    "[[asset]]\nfeature = \"hud\"\nid = \"bank\"\nname = \"Bank\"\n"
    "sha1 = \"0123456789abcdef0123456789abcdef01234567\"\nsize = 10\nextensions = [\"bin\", \"dat\"]\n"
    "purpose = \"sound\"\n"
    "[[cheat]]\nfeature = \"lives\"\nformat = \"codebreaker\"\n"
    "codes = [\"83001000 BEEF\", \"33001006 00AB\", \"43000000 0001\", \"00000004 0102\", \"E3000200 0010\"]\n";

const char* const kPieces[] = {"[[feature]]\n", "[[cheat]]\n", "[[option]]\n", "[[option.choice]]\n", "[[plugin]]\n",
                               "[[asset]]\n",   "[a.b.c.d.e.f.g.h]\n", "[[[[x]]]]\n", "codes = [\n", "= \"\"\n",
                               "\"\\u0000\"",    "\x00",           "\xff\xfe",     "\r\n",       "#",
                               "id = \"x\"\n",  "default = 9\n",  "type = \"boolean\"\n"};

// The text is taken by value, so main's seed survives. Up to eight edits are applied in turn, each
// working on the result of the one before.
std::string mutate(std::string s, fuzz::Rng& rng) {
    static const char kAlphabet[] = "\"\\#=[],\n\r\t .aZ0-_{}\x01\x7f\xc3";
    const int edits = 1 + static_cast<int>(rng.below(8));
    for (int e = 0; e < edits; ++e) {
        // The position indexes an existing byte, or is 0 for an empty text. Inserts go in front of
        // that byte, and the cases that overwrite or erase check for an empty text first.
        const std::size_t at = s.empty() ? 0 : rng.below(static_cast<std::uint32_t>(s.size()));
        switch (rng.below(6)) {
            case 0:
                if (!s.empty()) s[at] = kAlphabet[rng.below(sizeof kAlphabet - 1)];
                break;
            case 1: s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), kAlphabet[rng.below(sizeof kAlphabet - 1)]); break;
            case 2:
                if (!s.empty()) s.erase(at, 1 + rng.below(16));
                break;
            case 3: {
                const char* piece = kPieces[rng.below(sizeof kPieces / sizeof kPieces[0])];
                // The piece "\x00" looks empty when read as a C string, so it is recognised by its
                // first character and built as a string of one NUL byte.
                s.insert(at, piece[0] ? std::string(piece) : std::string(1, '\0'));
                break;
            }
            case 4: {
                // A line repeated: many sections, long arrays.
                const std::size_t begin = s.rfind('\n', at) == std::string::npos ? 0 : s.rfind('\n', at) + 1;
                // When the position is itself on a newline, begin is one past it and the length
                // works out as 0, so nothing is repeated. Without a later newline the rest of the
                // text is taken.
                const std::size_t end = s.find('\n', at);
                const std::string line = s.substr(begin, end == std::string::npos ? std::string::npos : end - begin + 1);
                std::string copies;
                // The number of copies is drawn once, from 1 to 64. The size is tested before each
                // append, so the result can pass 64 KiB by less than one copy.
                for (std::uint32_t i = 0, n = 1 + rng.below(64); i < n && copies.size() < (64u << 10); ++i) copies += line;
                s.insert(begin, copies);
                break;
            }
            default: s.resize(at); break;
        }
    }
    return s;
}

// Feeds the reader one line at a time without its newline, numbered from 1, and stops at the first
// refusal. finish runs only when every line was accepted, so both steps have to succeed. A
// carriage return stays part of the line.
bool read_text(const std::string& text, ModPackage& package, std::string& message) {
    ManifestReader reader(package);
    std::size_t line_number = 0;
    bool ok = true;
    for (std::size_t start = 0; ok && start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        ok = reader.read_line(text.substr(start, end - start), ++line_number, message);
        // Stepping past the newline means a final newline adds no empty line: "a\n" is read as one
        // line, "a\n\nb" as three.
        start = end + 1;
    }
    return ok && reader.finish(message);
}

// Holds no memory, only a flag that stays set once an access falls outside, so a single look after
// the whole cheat has run covers all its accesses.
struct RamOnly {
    bool outside = false;
    // The end is exclusive: a halfword at 0x0203FFFE ends at 0x02040000 and passes, while one at
    // 0x0203FFFF ends a byte later and does not.
    static bool in_ram(std::uint32_t a, std::uint32_t size) {
        return (a >= 0x02000000u && a + size <= 0x02040000u) || (a >= 0x03000000u && a + size <= 0x03008000u);
    }
    // The value read is the low half of the address, 0x1006 for 0x03001006, so codes that depend
    // on memory see different values at different places. Reads count against the range just as
    // writes do.
    static std::uint16_t read16(void* self, std::uint32_t a) {
        static_cast<RamOnly*>(self)->outside |= !in_ram(a, 2);
        return static_cast<std::uint16_t>(a);
    }
    static void write8(void* self, std::uint32_t a, std::uint8_t) { static_cast<RamOnly*>(self)->outside |= !in_ram(a, 1); }
    static void write16(void* self, std::uint32_t a, std::uint16_t) {
        static_cast<RamOnly*>(self)->outside |= !in_ram(a, 2);
    }
};

// Works only from the finished package and does not look at the text it came from. The iteration
// number is passed along just for the failure report.
void check_accepted(const ModPackage& p, std::uint64_t i) {
    if (!is_valid_mod_id(p.id) || p.targets.empty() || p.features.empty()) fuzz::fail(kLoop, "bad package kept", i);
    for (std::size_t a = 0; a < p.features.size(); ++a) {
        if (!is_valid_mod_id(p.features[a].id)) fuzz::fail(kLoop, "bad feature id kept", i);
        // b stays below a, so each pair of features is compared once and none with itself.
        for (std::size_t b = 0; b < a; ++b)
            if (p.features[a].id == p.features[b].id) fuzz::fail(kLoop, "duplicate feature kept", i);
        for (const std::string& plugin : p.features[a].plugins)
            if (!is_valid_mod_id(plugin)) fuzz::fail(kLoop, "bad plug-in claim kept", i);
    }
    for (const ModOption& option : p.options) {
        // A default is tested with the option's own validator, the same rule for each type, and
        // the feature it names has to exist in this package.
        if (!p.find_feature(option.feature) || !option.validate_value(option.default_value, nullptr))
            fuzz::fail(kLoop, "option with a bad default kept", i);
    }
    for (const ModPackageCheat& cheat : p.cheats) {
        const ModFeature* feature = p.find_feature(cheat.feature);
        // The null test comes first because the name may match no feature, and the flag can be
        // read only from one that was found.
        if (!feature || feature->default_enabled) fuzz::fail(kLoop, "cheat on a bad feature kept", i);
        RamOnly ram;
        // The codes run as the reader parsed them, with a new recorder for each cheat, so a
        // failure belongs to that cheat alone.
        apply_codebreaker_codes(cheat.parsed, CheatWriter{&ram, RamOnly::read16, RamOnly::write8, RamOnly::write16});
        if (ram.outside) fuzz::fail(kLoop, "cheat reached outside work RAM", i);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t n = fuzz::iterations(argc, argv, 500000);
    fuzz::Rng rng(0x6D616E69u);
    const std::string seed = kSeed;
    {
        // The unmutated seed has to pass first. If it were refused, its mutants would mostly be
        // refused as well and check_accepted would hardly run. The block's package and message are
        // gone before the loop starts.
        ModPackage package;
        std::string message;
        if (!read_text(seed, package, message)) {
            std::fprintf(stderr, "%s: seed refused: %s\n", kLoop, message.c_str());
            return 1;
        }
    }
    std::uint64_t accepted = 0;
    std::string previous = seed;
    for (std::uint64_t i = 0; i < n; ++i) {
        // Mostly fresh mutants of the seed, sometimes a mutant of the last one.
        const std::string text = mutate(rng.below(4) == 0 ? previous : seed, rng);
        // Refused texts are kept too, so damage can build up over several rounds. The size limit
        // stops repeated copying from compounding; a larger text is still checked, but the older
        // one stays as the base.
        if (text.size() < (64u << 10)) previous = text;
        // A new package and message for each text keep the outcome of one manifest from showing up
        // in the next.
        ModPackage package;
        std::string message;
        if (read_text(text, package, message)) {
            ++accepted;
            check_accepted(package, i);
        } else if (message.empty()) {
            fuzz::fail(kLoop, "refusal without a message", i);
        }
    }
    std::printf("%s: %llu manifests, %llu accepted\n", kLoop, static_cast<unsigned long long>(n),
                static_cast<unsigned long long>(accepted));
    return 0;
}
