// Build-time generator: translates the user's own cartridge image into the
// generated guest code (functions, the game dispatch table, the name table
// and its registration), written only into the build folder.
//   generate_guest_code --rom <image> --rom-sha1 <40 hex> --out <dir>
//                       --source-dir <dir> --build-dir <dir> [--units <n>] [--max-functions <n>]
//                       [--seeds <miss-proposal file>]...
// The image is refused unless its SHA-1 equals the configured one; nothing is
// written before that check. Exactly <units> code sources are written (some
// may hold no function), so a build can name them before the run.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "armv4t/emitter/emit_function.h"
#include "armv4t/emitter/emitter_context.h"
#include "gba/digest/sha1.h"
#include "seed_file.h"
#include "selfheal/finder/function_finder.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kCartBase = 0x08000000u;
constexpr std::uint64_t kMaxImage = 32u * 1024u * 1024u;

struct Options {
    std::string rom, rom_sha1, out, source_dir, build_dir;
    std::vector<std::string> seed_files;
    unsigned units = 4;
    unsigned long max_functions = 100000;
};

int refuse(const std::string& why) {
    std::fprintf(stderr, "generate_guest_code: refused: %s\n", why.c_str());
    return 1;
}

bool parse(int argc, char** argv, Options* o, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) {
            *error = "option " + a + " needs a value";
            return false;
        }
        const std::string v = argv[++i];
        if (a == "--rom") o->rom = v;
        else if (a == "--rom-sha1") o->rom_sha1 = v;
        else if (a == "--out") o->out = v;
        else if (a == "--source-dir") o->source_dir = v;
        else if (a == "--build-dir") o->build_dir = v;
        else if (a == "--seeds") o->seed_files.push_back(v);
        else if (a == "--units") o->units = static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 10));
        else if (a == "--max-functions") o->max_functions = std::strtoul(v.c_str(), nullptr, 10);
        else {
            *error = "unknown option " + a;
            return false;
        }
    }
    if (o->rom.empty() || o->out.empty() || o->source_dir.empty() || o->build_dir.empty()) {
        *error = "--rom, --out, --source-dir and --build-dir are required";
        return false;
    }
    if (o->units == 0 || o->units > 256) {
        *error = "--units must be 1..256";
        return false;
    }
    return true;
}

// True when `inner` is `outer` or lies below it.
bool inside(const fs::path& inner, const fs::path& outer) {
    std::error_code ec;
    const fs::path a = fs::weakly_canonical(inner, ec);
    const fs::path b = fs::weakly_canonical(outer, ec);
    auto ia = a.begin();
    for (auto ib = b.begin(); ib != b.end(); ++ib, ++ia) {
        if (ib->empty()) continue;  // trailing separator
        if (ia == a.end() || *ia != *ib) return false;
    }
    return true;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    return s;
}

std::string function_name(std::uint32_t entry, bool thumb) {
    if (entry == kCartBase && !thumb) return "gf_start_vector";
    char buf[32];
    std::snprintf(buf, sizeof buf, "gf_%cfunc_%08X", thumb ? 't' : 'a', entry);
    return buf;
}

struct Row {
    std::uint32_t pc;
    int thumb;
    int mid;
    std::string fn;
};

bool write_file(const fs::path& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    std::string error;
    if (!parse(argc, argv, &o, &error)) return refuse(error);
    // Derived code goes into the build folder only; a build folder inside
    // the sources is fine, the sources themselves are not.
    if (!inside(o.out, o.build_dir))
        return refuse("output folder " + o.out + " lies outside the build folder " + o.build_dir);
    if (inside(o.out, o.source_dir) && (!inside(o.build_dir, o.source_dir) || inside(o.source_dir, o.build_dir)))
        return refuse("output folder " + o.out + " lies inside the source tree");

    std::ifstream in(o.rom, std::ios::binary);
    if (!in) return refuse("cannot read " + o.rom);
    const std::vector<std::uint8_t> rom((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (rom.size() < 0xC0 || rom.size() > kMaxImage || rom.size() % 4 != 0)
        return refuse("image size " + std::to_string(rom.size()) + " is not a cartridge size");
    if (o.rom_sha1.size() != 40) return refuse("no configured cartridge SHA-1 to check the image against");
    const std::string digest = gba::sha1_hex(gba::sha1(rom.data(), rom.size()));
    if (lower(digest) != lower(o.rom_sha1))
        return refuse("image SHA-1 " + digest + " does not match the configured " + o.rom_sha1);

    // Seeds: the entry point and the target of the branch over the header.
    selfheal::FunctionFinder finder(rom.data(), rom.size(), kCartBase);
    finder.bound_required_to_seeds = 0;
    finder.add_seed({kCartBase, 0, "", 0, 0, 0});
    const std::uint32_t first = finder.read_u32(kCartBase);
    if ((first & 0x0F000000u) == 0x0A000000u) {
        const std::int32_t off = static_cast<std::int32_t>(first << 8) >> 6;
        const std::uint32_t target = kCartBase + 8u + static_cast<std::uint32_t>(off);
        if (target < kCartBase + rom.size()) finder.add_seed({target, 0, "", 0, 0, 0});
    }
    for (const std::string& file : o.seed_files) {
        std::ifstream seeds_in(file, std::ios::binary);
        if (!seeds_in) {
            std::fprintf(stderr, "generate_guest_code: skipped seed file %s: cannot read\n", file.c_str());
            continue;
        }
        const std::string text((std::istreambuf_iterator<char>(seeds_in)), std::istreambuf_iterator<char>());
        std::vector<std::string> skipped_seeds;
        for (const GeneratorSeed& seed : parse_seed_file(text, rom.data(), rom.size(), &skipped_seeds))
            finder.add_seed({seed.pc, seed.thumb, "", 0, 0, 0});
        for (const std::string& why : skipped_seeds)
            std::fprintf(stderr, "generate_guest_code: skipped seed: %s: %s\n", file.c_str(), why.c_str());
    }
    finder.run(o.max_functions);

    std::vector<armv4t::FoundFunction> fns = finder.functions;
    std::sort(fns.begin(), fns.end(), [](const armv4t::FoundFunction& a, const armv4t::FoundFunction& b) {
        return a.entry != b.entry ? a.entry < b.entry : a.thumb < b.thumb;
    });
    std::set<std::uint64_t> entries;
    for (const auto& f : fns) entries.insert((std::uint64_t{f.entry} << 1) | (f.thumb == 1 ? 1u : 0u));

    // Each instruction belongs to one function: an entry to its own, a later
    // instruction to the first function whose body holds it.
    struct Prepared {
        armv4t::FoundFunction fn;
        std::string name, body;
    };
    std::set<std::uint64_t> owned;
    std::vector<Prepared> prepared;
    std::set<std::uint32_t> named;
    std::size_t skipped = 0;
    for (auto& f : fns) {
        const bool thumb = f.thumb == 1;
        const std::uint32_t size = thumb ? 2u : 4u;
        if (f.entry < kCartBase || f.end <= f.entry || f.end - kCartBase > rom.size() || named.count(f.entry)) {
            std::fprintf(stderr, "generate_guest_code: skipped 0x%08X: outside the image or a second entry there\n",
                         f.entry);
            ++skipped;
            continue;
        }
        f.resume_points.clear();
        f.extra_ranges.clear();
        std::vector<std::uint64_t> keys;
        for (std::uint32_t pc = f.entry + size; pc < f.end; pc += size) {
            const std::uint64_t key = (std::uint64_t{pc} << 1) | (thumb ? 1u : 0u);
            if (entries.count(key) || owned.count(key)) continue;
            f.resume_points.push_back(pc);
            keys.push_back(key);
        }
        Prepared p{f, function_name(f.entry, thumb), {}};
        try {
            p.body = armv4t::emit_function_body(f, rom.data(), rom.size(), kCartBase, nullptr, nullptr, nullptr, false,
                                                false);
        } catch (const armv4t::EmitRefused& e) {
            std::fprintf(stderr, "generate_guest_code: skipped 0x%08X: %s\n", f.entry, e.what());
            ++skipped;
            continue;
        }
        owned.insert(keys.begin(), keys.end());
        named.insert(f.entry);
        prepared.push_back(std::move(p));
    }
    // Second pass: branches to a translated entry become direct tail calls.
    // Only functions that translated are named, so every call links.
    armv4t::KnownFunctionMap known;
    for (const Prepared& p : prepared) known[(std::uint64_t{p.fn.entry} << 1) | (p.fn.thumb == 1 ? 1u : 0u)] = p.name;
    std::string declarations;
    for (const Prepared& p : prepared) declarations += "void " + p.name + "();\n";
    std::vector<std::string> bodies(o.units, declarations + "\n");
    std::vector<Row> rows;
    std::map<std::uint32_t, std::string> names;
    std::size_t emitted = 0;
    for (Prepared& p : prepared) {
        try {
            p.body = armv4t::emit_function_body(p.fn, rom.data(), rom.size(), kCartBase, &known, nullptr, nullptr,
                                                false, false);
        } catch (const armv4t::EmitRefused&) {
            // The first pass's body dispatches every branch and stands.
        }
        const int thumb = p.fn.thumb == 1 ? 1 : 0;
        bodies[emitted % o.units] += "void " + p.name + "() {\n" + p.body + "}\n\n";
        ++emitted;
        names[p.fn.entry] = p.name;
        rows.push_back({p.fn.entry, thumb, 0, p.name});
        for (const std::uint32_t pc : p.fn.resume_points) rows.push_back({pc, thumb, 1, p.name});
    }

    std::error_code ec;
    fs::create_directories(o.out, ec);
    const std::string head =
        "// Generated from the configured cartridge image; do not edit.\n"
        "#include \"runtime/codegen/generated_code.h\"\n\n";
    for (unsigned u = 0; u < o.units; ++u) {
        char file[32];
        std::snprintf(file, sizeof file, "guest_code_%02u.cpp", u);
        if (!write_file(fs::path(o.out) / file, head + bodies[u])) return refuse(std::string("cannot write ") + file);
    }
    std::sort(rows.begin(), rows.end(), [](const Row& x, const Row& y) {
        if (x.pc != y.pc) return x.pc < y.pc;
        if (x.thumb != y.thumb) return x.thumb < y.thumb;
        return x.mid < y.mid;
    });
    std::string t = head + "#include \"runtime/trace/guest_symbols.h\"\n\n";
    for (const auto& [entry, name] : names) t += "void " + name + "();\n";
    t += "\nextern const GuestDispatchEntry g_guest_dispatch_table[] = {\n";
    char line[160];
    for (const Row& r : rows) {
        std::snprintf(line, sizeof line, "    {0x%08Xu, %d, %d, 0, %s},\n", r.pc, r.thumb, r.mid, r.fn.c_str());
        t += line;
    }
    if (rows.empty()) t += "    {0u, 0, 0, 0, nullptr},\n";
    t += "};\nextern const std::uint32_t g_guest_dispatch_count = " + std::to_string(rows.size()) + ";\n\n";
    t += "extern const GuestFunctionName g_guest_function_names[] = {\n";
    for (const auto& [entry, name] : names) {
        std::snprintf(line, sizeof line, "    {0x%08Xu, \"%s\"},\n", entry, name.c_str());
        t += line;
    }
    if (names.empty()) t += "    {0u, nullptr},\n";
    t += "};\n\nnamespace {\n\nstruct RegisterGuestNames {\n    RegisterGuestNames() { runtime_set_guest_names("
         "g_guest_function_names, " +
         std::to_string(names.size()) +
         "u); }\n};\nconst RegisterGuestNames register_guest_names;\n\n}  // namespace\n";
    if (!write_file(fs::path(o.out) / "guest_tables.cpp", t)) return refuse("cannot write guest_tables.cpp");
    std::printf("generate_guest_code: %zu functions, %zu dispatch entries, %zu skipped\n", emitted, rows.size(),
                skipped);
    return 0;
}
