// Damaged mod state under AddressSanitizer: state.toml texts, CodeBreaker
// code lists, "MODS" section payloads and sidecar files, random and mutated.
// Checks on every input: nothing is read out of bounds; what the state
// reader accepts writes back to text that reads to the same selections; an
// accepted cheat writes only work RAM; a section the preflight accepts
// applies without complaint; a damaged sidecar never loads and loading
// never changes a file.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "mods/cheats/codebreaker.h"
#include "mods/providers/mod_state_registry.h"
#include "mods/sidecars/mod_state_sidecar.h"
#include "mods/state/mod_state_file.h"
#include "platform/private_files.h"

namespace {

const char* const kLoop = "fuzz_mods_state";

// Serves both the state texts and the cheat lines. The character is drawn on every edit, even for
// the erase and cut that do not use it.
std::string mutate(std::string s, fuzz::Rng& rng) {
    static const char kAlphabet[] = "\"\\#=[]\n\r\t .aZ0uU{}\x01\x7f\xc3\xa9";
    const int edits = 1 + static_cast<int>(rng.below(6));
    for (int e = 0; e < edits; ++e) {
        // The position is that of an existing byte, or 0 for an empty text, so cutting at it drops
        // at least one byte from any text that is not empty.
        const std::size_t at = s.empty() ? 0 : rng.below(static_cast<std::uint32_t>(s.size()));
        const char c = kAlphabet[rng.below(sizeof kAlphabet - 1)];
        switch (rng.below(4)) {
            case 0:
                if (!s.empty()) s[at] = c;
                break;
            case 1: s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), c); break;
            case 2:
                if (!s.empty()) s.erase(at, 1 + rng.below(4));
                break;
            default: s.resize(at); break;
        }
    }
    return s;
}

// The writer itself produces the seed, so it follows the current format without a copy of the text
// to maintain here.
std::string seed_state() {
    ModSelections s;
    PackageSelection& p = s["pkg.a"];
    p.version = "1.2.3";
    FeatureSelection& f = p.features["hud"];
    f.explicit_choice = true;
    f.enabled = true;
    f.values["scale"] = "2";
    // The key contains a dot and the value a quote, a backslash, a tab and a control byte,
    // characters that cannot simply be copied between plain quotes.
    f.values["a.b"] = "q\"u\\o\tte\x01";
    // The lookup alone creates the feature, with its fields left at their defaults. Removing this
    // seemingly idle statement would lose the case of a feature with no choice and no values.
    p.features["auto"];
    p.assets["bios"] = "C:\\x #y.bin";
    s["pkg.b"].version = "";
    return mod_state_toml(s);
}

// The result of the first read is not checked: whatever selections it left, none included, must
// survive writing and reading. Comparing the two written texts covers that without comparing the
// structures.
void state_text(std::uint64_t i, fuzz::Rng& rng, const std::string& seed) {
    std::string text = mutate(seed, rng);
    // One text in eight is replaced by 0 to 199 random bytes, which share nothing with the seed.
    if (rng.below(8) == 0) {
        text.resize(rng.below(200));
        for (char& c : text) c = static_cast<char>(rng.next());
    }
    ModSelections first;
    read_mod_state_toml(text, first);
    const std::string written = mod_state_toml(first);
    ModSelections second;
    read_mod_state_toml(written, second);
    if (mod_state_toml(second) != written) fuzz::fail(kLoop, "state.toml does not read back to what was written", i);
}

struct Ram {
    std::uint8_t ewram[0x40000];
    std::uint8_t iwram[0x8000];
    // Answers for a single byte and gives null outside both blocks. Callers with a halfword must
    // ask for both bytes: at 0x0203FFFF the first is inside, while the second, 0x02040000, is not.
    std::uint8_t* at(std::uint32_t a) {
        if (a >= 0x02000000 && a < 0x02040000) return &ewram[a - 0x02000000];
        if (a >= 0x03000000 && a < 0x03008000) return &iwram[a - 0x03000000];
        return nullptr;
    }
};

// Starts zeroed and is not cleared between inputs, so a cheat that reads memory may depend on what
// earlier cheats wrote. Repeating one iteration on its own may therefore take another path.
Ram g_ram;
// The writer's callbacks are plain functions without captures, so they take the iteration for
// their failure report from here. main sets it before each input.
std::uint64_t g_iteration = 0;

CheatWriter checked_writer() {
    CheatWriter w;
    w.user_data = &g_ram;
    w.read16 = [](void* u, std::uint32_t a) -> std::uint16_t {
        // This is the one address outside the two blocks that may be read, and it gives a fixed
        // value. Neither write callback makes this exception.
        if (a == 0x04000130) return 0x3FF;
        std::uint8_t* p = static_cast<Ram*>(u)->at(a);
        std::uint8_t* q = static_cast<Ram*>(u)->at(a + 1);
        if (!p || !q) fuzz::fail(kLoop, "cheat read outside work RAM", g_iteration);
        // The low byte comes first: bytes 0x34 and 0x12 give 0x1234. write16 stores in the same
        // order, so a written halfword reads back unchanged.
        return static_cast<std::uint16_t>(*p | *q << 8);
    };
    w.write8 = [](void* u, std::uint32_t a, std::uint8_t v) {
        std::uint8_t* p = static_cast<Ram*>(u)->at(a);
        if (!p) fuzz::fail(kLoop, "cheat byte write outside work RAM", g_iteration);
        *p = v;
    };
    w.write16 = [](void* u, std::uint32_t a, std::uint16_t v) {
        std::uint8_t* p = static_cast<Ram*>(u)->at(a);
        std::uint8_t* q = static_cast<Ram*>(u)->at(a + 1);
        // An odd address fails even when both bytes are inside, so a halfword write must be
        // aligned as well as in range.
        if (!p || !q || (a & 1)) fuzz::fail(kLoop, "cheat halfword write outside work RAM", g_iteration);
        *p = static_cast<std::uint8_t>(v);
        *q = static_cast<std::uint8_t>(v >> 8);
    };
    return w;
}

void cheat_lines(fuzz::Rng& rng) {
    // Two of the bases lie 16 bytes before the end of a block. The offset of up to 63 added below
    // carries some addresses across it: 0x0203FFF0 plus 0x10 is 0x02040000, the first one outside.
    static const std::uint32_t kBases[] = {0x02000000, 0x0203FFF0, 0x03000000, 0x03007FF0, 0x04000130, 0x0FFFFFF0};
    std::vector<std::string> lines;
    const int n = 1 + static_cast<int>(rng.below(6));
    for (int k = 0; k < n; ++k) {
        char t[40];
        const std::uint32_t type = rng.below(16);
        // The mask keeps 28 bits and leaves the top four for the type: 0x0FFFFFF0 plus 0x20 wraps
        // to 0x00000010 and does not spill into it.
        const std::uint32_t addr = (kBases[rng.below(6)] + rng.below(0x40)) & 0x0FFFFFFF;
        // A third of the words are fully random. The others join a type and an address, so type 8
        // with 0x02000010 gives 0x82000010.
        const std::uint32_t word = rng.below(3) == 0 ? static_cast<std::uint32_t>(rng.next()) : (type << 28 | addr);
        std::snprintf(t, sizeof t, "%08X %04X", word, static_cast<unsigned>(rng.next() & 0xFFFF));
        std::string line = t;
        if (rng.below(10) == 0) line = mutate(line, rng);
        lines.push_back(line);
    }
    std::vector<CodeBreakerCode> codes;
    std::string error;
    if (parse_codebreaker_codes(lines, &codes, &error)) {
        apply_codebreaker_codes(codes, checked_writer());
    } else if (error.rfind("CodeBreaker line ", 0) != 0) {
        // Searching backwards from position 0 can match only at the start, so this tests for the
        // prefix without scanning the rest of the message.
        fuzz::fail(kLoop, "cheat refusal without its line prefix", g_iteration);
    }
}

// Two providers whose check reads exactly its payload when it is well formed.
struct Provider {
    // The layout is a count byte followed by that many bytes: {3, 1, 2, 3} holds three, {0} none.
    // check and load both read it in that order and have to change together.
    std::vector<std::uint8_t> state;
    static bool save(void* u, std::vector<std::uint8_t>* out, std::string*) {
        *out = static_cast<Provider*>(u)->state;
        return true;
    }
    static bool check(void*, SnapshotReader* in, std::string*) {
        const std::uint8_t n = in->read_u8();
        for (unsigned k = 0; k < n; ++k) in->read_u8();
        // The loop does not stop at a failed read; the reader's ok flag is looked at once, after
        // the last one. The state is not touched here.
        return in->ok;
    }
    // Has no way to report a failure, so it counts on check having accepted the same payload
    // before. The old state is replaced, not added to.
    static void load(void* u, SnapshotReader* in) {
        const std::uint8_t n = in->read_u8();
        static_cast<Provider*>(u)->state.assign(1, n);
        for (unsigned k = 0; k < n; ++k) static_cast<Provider*>(u)->state.push_back(in->read_u8());
    }
};

// Every round starts again from the section main wrote at the beginning. What an accepted section
// loads into the providers does not alter that seed.
void mods_section(std::uint64_t i, fuzz::Rng& rng, ModStateRegistry& registry, const std::vector<std::uint8_t>& seed) {
    std::vector<std::uint8_t> bytes = seed;
    const int edits = 1 + static_cast<int>(rng.below(4));
    for (int e = 0; e < edits; ++e) {
        const std::size_t at = bytes.empty() ? 0 : rng.below(static_cast<std::uint32_t>(bytes.size()));
        switch (rng.below(4)) {
            case 0:
                if (!bytes.empty()) bytes[at] = static_cast<std::uint8_t>(rng.next());
                break;
            case 1: bytes.resize(at); break;
            case 2:
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng.next()));
                break;
            // Two plants in three use a number below 70, small enough to pass as a count or
            // length; the others use a full random draw. The width is 1 to 4 bytes.
            default: fuzz::plant_le(bytes, at, rng.below(3) ? rng.below(70) : rng.next(), 1 + rng.below(4)); break;
        }
    }
    // An exactly sized copy, so a read past the end is the sanitizer's.
    std::vector<std::uint8_t> exact(bytes);
    std::string error;
    if (registry.preflight_section(SnapshotReader::over(exact.data(), exact.size()), &error)) {
        // Applying gets a reader of its own because preflight has already moved the first one.
        // Both cover the same bytes, so the two answers can be compared.
        if (!registry.apply_section(SnapshotReader::over(exact.data(), exact.size()), &error))
            fuzz::fail(kLoop, "a preflight-accepted section did not apply", i);
    } else if (error.rfind("mod state: ", 0) != 0) {
        fuzz::fail(kLoop, "section refused without a registry message", i);
    }
}

void sidecar_file(std::uint64_t i, fuzz::Rng& rng, const std::string& dir, const std::string& good) {
    std::string image = good;
    const int edits = 1 + static_cast<int>(rng.below(3));
    for (int e = 0; e < edits; ++e) {
        const std::size_t at = image.empty() ? 0 : rng.below(static_cast<std::uint32_t>(image.size()));
        // An empty image can only be inserted into: there is no byte to flip and nothing to cut.
        switch (image.empty() ? 2 : rng.below(3)) {
            // The mask is 1 to 255 and never 0, so this edit always changes the byte.
            case 0: image[at] = static_cast<char>(image[at] ^ (1 + rng.below(255))); break;
            case 1: image.resize(at); break;
            default:
                image.insert(image.begin() + static_cast<std::ptrdiff_t>(at), static_cast<char>(rng.next()));
                break;
        }
    }
    const std::string path = dir + "/slot.mods";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(image.data(), 1, image.size(), f);
        std::fclose(f);
    }
    // The marker byte shows whether a refused read wrote to the output; an empty vector could not
    // reveal that it had been cleared.
    std::vector<std::uint8_t> payload = {0xEE};
    const int result = read_mod_state_sidecar(path, "fuzz-identity", payload);
    // A later edit can undo an earlier one, so the image is compared with the good one instead of
    // being taken as damaged.
    if (result == kSidecarLoaded && image != good) fuzz::fail(kLoop, "a damaged sidecar loaded", i);
    if (result != kSidecarLoaded && payload != std::vector<std::uint8_t>{0xEE})
        fuzz::fail(kLoop, "a refused sidecar changed the output", i);
    std::vector<std::uint8_t> loaded;
    std::string error;
    const bool ok = load_mod_state_sidecar(dir, "slot", "fuzz-identity", &loaded, &error);
    // The backup is the good image: the loader falls back to it unless the
    // damaged current file still names the identity... which only a valid one does.
    if (!ok && error != "mod state: sidecar identity mismatch") fuzz::fail(kLoop, "backup fallback failed", i);
    // Reads the file back raw, so a loader that repaired, replaced or removed the damaged one
    // would be noticed. A missing file leaves the text empty.
    FILE* f = std::fopen(path.c_str(), "rb");
    std::string after;
    if (f) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) after.append(buf, n);
        std::fclose(f);
    }
    if (after != image) fuzz::fail(kLoop, "loading changed the current sidecar", i);
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t n = fuzz::iterations(argc, argv, 1000000);
    fuzz::Rng rng(0x6D6F6473u);
    const std::string state_seed = seed_state();

    ModStateRegistry registry;
    Provider a, b;
    // Both states already have the layout Provider::check expects, a count and then its bytes, so
    // the section written from them is a valid seed.
    a.state = {3, 1, 2, 3};
    b.state = {0};
    ModStateProvider pa{"alpha", 1, &a, Provider::save, Provider::check, Provider::load};
    ModStateProvider pb{"beta.b", 9, &b, Provider::save, Provider::check, Provider::load};
    if (!registry.register_provider(&pa, nullptr) || !registry.register_provider(&pb, nullptr))
        fuzz::fail(kLoop, "registration failed", 0);
    std::vector<std::uint8_t> section;
    if (!registry.write_section(section, nullptr)) fuzz::fail(kLoop, "section write failed", 0);

    // A fresh private folder: a fixed or guessable name in the shared temporary
    // folder would pick up what an earlier or parallel run left there.
    std::string dir;
    if (!corvantel::platform::make_private_directory(
            (std::filesystem::temp_directory_path() / "quenlo_mods_fuzz_").string(), dir))
        fuzz::fail(kLoop, "no private folder", 0);
    std::string error;
    // Writing the same sidecar twice leaves a backup with the same content beside the current
    // file, and the fallback check in sidecar_file depends on it.
    if (!write_mod_state_sidecar(dir, "slot", "fuzz-identity", {1, 2, 3, 4, 5}, &error) ||
        !write_mod_state_sidecar(dir, "slot", "fuzz-identity", {1, 2, 3, 4, 5}, &error))
        fuzz::fail(kLoop, "sidecar write failed", 0);
    // The good image is taken from disk because it is the stored form, not the five payload bytes,
    // that gets damaged and compared.
    std::string good;
    if (FILE* f = std::fopen((dir + "/slot.mods").c_str(), "rb")) {
        char buf[256];
        std::size_t got;
        while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) good.append(buf, got);
        std::fclose(f);
    }

    for (std::uint64_t i = 0; i < n; ++i) {
        g_iteration = i;
        // Sidecars go through files, so they get fewer of the inputs.
        if (i % 100 == 0) {
            sidecar_file(i, rng, dir, good);
            continue;
        }
        // Remainders 1 to 4 go to sections; of the others, odd ones are state texts and even ones
        // cheats. A hundred iterations give 1 sidecar, 20 sections, 40 state texts and 39 cheats.
        switch (i % 20) {
            case 1:
            case 2:
            case 3:
            case 4: mods_section(i, rng, registry, section); break;
            default:
                if (i % 2) state_text(i, rng, state_seed);
                else cheat_lines(rng);
        }
    }
    std::filesystem::remove_all(dir);
    std::printf("%s: %llu inputs\n", kLoop, static_cast<unsigned long long>(n));
    return 0;
}
