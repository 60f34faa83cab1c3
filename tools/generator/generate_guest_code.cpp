// Build-time generator: translates the user's own cartridge image into the
// generated guest code (functions, the game dispatch table, the name table
// and its registration), written only into the build folder.
//   generate_guest_code --rom <image> --rom-sha1 <40 hex> --out <dir>
//                       --source-dir <dir> --build-dir <dir> [--units <n>] [--max-functions <n>]
//                       [--seeds <miss-proposal or callback-registry file>]...
//                       [--bios <image> --bios-sha1 <40 hex>] [--namespace <identifier>]
//                       [--ram-view-bios <image>] [--ram-view-frames <n>]
// Each image is refused unless its SHA-1 equals the configured one; nothing
// is written before those checks. A BIOS image adds the BIOS dispatch table
// (its functions have no names). Exactly <units> code sources are written (some
// may hold no function), so a build can name them before the run. With
// --namespace everything written lives in that namespace and the names are
// not registered at start, so several translations link into one program
// (tests); the tables then replace no defaults.
// The RAM-code views come from a run of the image on the console model
// (the BIOS image, or --ram-view-bios, for --ram-view-frames frames, 600 by
// default): the code it executes in EWRAM or IWRAM becomes a view, and
// code at an IWRAM place that held nothing else also a function there.
// Without a BIOS image, or when the run faults or runs nothing in RAM, the
// view tables are written empty and one line says why.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "armv4t/emitter/emit_function.h"
#include "armv4t/emitter/emitter_context.h"
#include "armv4t/finder/function_finder.h"
#include "gba/digest/sha1.h"
#include "ram_code_run.h"
#include "ram_views.h"
#include "seed_file.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kCartBase = 0x08000000u;
constexpr std::uint64_t kMaxImage = 32u * 1024u * 1024u;
constexpr std::uint64_t kBiosSize = 16u * 1024u;
// The program's own functions also take runs of plain data instructions as
// one step inside the quiet spell (runtime/codegen/generated_code.h).
constexpr bool kQuietRuns = true;

struct Options {
    std::string rom, rom_sha1, out, source_dir, build_dir, bios, bios_sha1, name_space, ram_view_bios;
    std::vector<std::string> seed_files;
    unsigned units = 4;
    unsigned ram_view_frames = 600;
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
        else if (a == "--bios") o->bios = v;
        else if (a == "--bios-sha1") o->bios_sha1 = v;
        else if (a == "--namespace") o->name_space = v;
        else if (a == "--ram-view-bios") o->ram_view_bios = v;
        else if (a == "--ram-view-frames")
            o->ram_view_frames = static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 10));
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
    const std::string& n = o->name_space;
    const auto identifier = [](char c, bool first) {
        return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (!first && c >= '0' && c <= '9');
    };
    for (std::size_t i = 0; i < n.size(); ++i) {
        if (!identifier(n[i], i == 0)) {
            *error = "--namespace " + n + " is not an identifier";
            return false;
        }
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

std::uint32_t armv4t_rotated_immediate(std::uint32_t word) {
    const std::uint32_t imm = word & 0xFFu;
    const std::uint32_t rotate = ((word >> 8) & 0xFu) * 2u;
    return rotate == 0 ? imm : (imm >> rotate) | (imm << (32u - rotate));
}

// The translated BIOS functions are anonymous; these only name the host functions.
std::string bios_function_name(std::uint32_t entry, bool thumb) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "bios_%cfunc_%08X", thumb ? 't' : 'a', entry);
    return buf;
}

std::string function_name(std::uint32_t entry, bool thumb) {
    if (entry == kCartBase && !thumb) return "gf_start_vector";
    char buf[32];
    std::snprintf(buf, sizeof buf, "gf_%cfunc_%08X", thumb ? 't' : 'a', entry);
    return buf;
}

struct Prepared {
    armv4t::FoundFunction fn;
    std::string name, body;
};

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

struct Translation {
    std::vector<Prepared> prepared;
    std::vector<Row> rows;  // sorted as the dispatcher searches them
    std::map<std::uint32_t, std::string> names;
    std::size_t skipped = 0;
};

std::uint64_t function_key(std::uint32_t entry, bool thumb) { return (std::uint64_t{entry} << 1) | (thumb ? 1u : 0u); }

// Each further instruction of f that is no function's entry and that no
// earlier function took becomes a resume point of f; their keys come back.
std::vector<std::uint64_t> take_resume_points(armv4t::FoundFunction* f, const std::set<std::uint64_t>& entries,
                                              const std::set<std::uint64_t>& owned) {
    const bool thumb = f->thumb == 1;
    std::vector<std::uint64_t> keys;
    for (std::uint32_t pc = f->entry + (thumb ? 2u : 4u); pc < f->end; pc += thumb ? 2u : 4u) {
        const std::uint64_t key = function_key(pc, thumb);
        if (entries.count(key) || owned.count(key)) continue;
        f->resume_points.push_back(pc);
        keys.push_back(key);
    }
    return keys;
}

// In the order the dispatcher searches them.
void sort_rows(std::vector<Row>* rows) {
    std::sort(rows->begin(), rows->end(), [](const Row& x, const Row& y) {
        if (x.pc != y.pc) return x.pc < y.pc;
        if (x.thumb != y.thumb) return x.thumb < y.thumb;
        return x.mid < y.mid;
    });
}

// Finds the functions of one image from its seeds and writes each one's body.
// Each instruction belongs to one function: an entry to its own, a later
// instruction to the first function whose body holds it. The BIOS may hold
// an ARM and a Thumb function at one address; the cartridge's names allow
// one function per address.
// Key (entry << 1 | thumb) -> the name of a function that begins at a
// case of a jump table or at an entry of a named callback registry; a
// registry's name wins over a jump table's.
using CaseNames = std::map<std::uint64_t, std::string>;

std::string case_function_name(std::uint32_t table, std::uint32_t index) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "gf_autojt_%08X_%02u", table, index);
    return buf;
}

std::string registry_function_name(const std::string& registry, std::uint32_t index) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "_%02u", index);
    return "gf_" + registry + buf;
}

Translation translate(const std::vector<std::uint8_t>& image, std::uint32_t base,
                      const std::vector<selfheal::FinderEntry>& seeds, unsigned long max_functions, bool bios,
                      const CaseNames& case_names) {
    selfheal::FunctionFinder finder(image.data(), image.size(), base);
    finder.bound_required_to_seeds = 0;
    for (const selfheal::FinderEntry& seed : seeds) finder.add_seed(seed);
    finder.run(max_functions);

    std::vector<armv4t::FoundFunction> fns = finder.functions;
    std::sort(fns.begin(), fns.end(), [](const armv4t::FoundFunction& a, const armv4t::FoundFunction& b) {
        return a.entry != b.entry ? a.entry < b.entry : a.thumb < b.thumb;
    });
    std::set<std::uint64_t> entries;
    for (const auto& f : fns) entries.insert(function_key(f.entry, f.thumb == 1));

    Translation t;
    std::set<std::uint64_t> owned;
    std::set<std::uint64_t> named;
    for (auto& f : fns) {
        const bool thumb = f.thumb == 1;
        const std::uint64_t name_key = bios ? function_key(f.entry, thumb) : f.entry;
        if (f.entry < base || f.end <= f.entry || f.end - base > image.size() || named.count(name_key)) {
            std::fprintf(stderr, "generate_guest_code: skipped 0x%08X: outside the image or a second entry there\n",
                         f.entry);
            ++t.skipped;
            continue;
        }
        f.resume_points.clear();
        f.extra_ranges.clear();
        const std::vector<std::uint64_t> keys = take_resume_points(&f, entries, owned);
        std::string name = bios ? bios_function_name(f.entry, thumb) : function_name(f.entry, thumb);
        const auto case_name = case_names.find(function_key(f.entry, thumb));
        if (!bios && case_name != case_names.end() && !(f.entry == kCartBase && !thumb)) name = case_name->second;
        Prepared p{f, name, {}};
        try {
            p.body = armv4t::emit_function_body(f, image.data(), image.size(), base, nullptr, nullptr, nullptr, false,
                                                false, kQuietRuns);
        } catch (const armv4t::EmitRefused& e) {
            std::fprintf(stderr, "generate_guest_code: skipped 0x%08X: %s\n", f.entry, e.what());
            ++t.skipped;
            continue;
        }
        owned.insert(keys.begin(), keys.end());
        named.insert(name_key);
        t.prepared.push_back(std::move(p));
    }
    // Second pass: branches to a translated entry become direct tail calls.
    // Only functions that translated are named, so every call links.
    armv4t::KnownFunctionMap known;
    for (const Prepared& p : t.prepared) known[function_key(p.fn.entry, p.fn.thumb == 1)] = p.name;
    for (Prepared& p : t.prepared) {
        try {
            p.body = armv4t::emit_function_body(p.fn, image.data(), image.size(), base, &known, nullptr, nullptr, false,
                                                false, kQuietRuns);
        } catch (const armv4t::EmitRefused&) {
            // The first pass's body dispatches every branch and stands.
        }
        const int thumb = p.fn.thumb == 1 ? 1 : 0;
        if (!bios) t.names[p.fn.entry] = p.name;
        t.rows.push_back({p.fn.entry, thumb, 0, p.name});
        for (const std::uint32_t pc : p.fn.resume_points) t.rows.push_back({pc, thumb, 1, p.name});
    }
    sort_rows(&t.rows);
    return t;
}

// The functions at the fixed IWRAM places the game ran code at, added to the
// game's own: absolute addresses, 1 cycle per fetch, immediates as the run
// saw them and no check of their bytes, every branch out a tail dispatch.
// The dispatcher takes them only while no views are registered.
void add_fixed_functions(const std::vector<RamFixedRun>& runs, Translation* game) {
    std::set<std::uint64_t> entries, owned;
    for (const RamFixedRun& r : runs) entries.insert(function_key(r.pc, r.thumb == 1));
    for (const RamFixedRun& r : runs) {
        const bool thumb = r.thumb == 1;
        armv4t::FoundFunction f;
        f.entry = r.pc;
        f.thumb = r.thumb;
        f.end = r.pc + static_cast<std::uint32_t>(r.bytes.size());
        const std::vector<std::uint64_t> keys = take_resume_points(&f, entries, owned);
        Prepared p{f, function_name(r.pc, thumb), {}};
        try {
            p.body = armv4t::emit_function_body(f, r.bytes.data(), r.bytes.size(), r.pc, nullptr, nullptr, nullptr,
                                                false, false, kQuietRuns);
        } catch (const armv4t::EmitRefused& e) {
            std::fprintf(stderr, "generate_guest_code: skipped the fixed IWRAM function at 0x%08X: %s\n", r.pc,
                         e.what());
            ++game->skipped;
            continue;
        }
        owned.insert(keys.begin(), keys.end());
        game->names[r.pc] = p.name;
        game->rows.push_back({r.pc, thumb ? 1 : 0, 0, p.name});
        for (const std::uint32_t pc : f.resume_points) game->rows.push_back({pc, thumb ? 1 : 0, 1, p.name});
        game->prepared.push_back(std::move(p));
    }
    sort_rows(&game->rows);
}

// The BIOS entries the console enters it by: the reset, SWI and IRQ vectors,
// the returns that an ADD LR,PC,#imm links to (the IRQ and SWI exits, which
// only a BX from the guest's own code reaches), and the routines of the SWI
// table that the SWI handler addresses with ADR.
std::vector<selfheal::FinderEntry> bios_seeds(const std::vector<std::uint8_t>& bios) {
    std::vector<selfheal::FinderEntry> seeds;
    auto word = [&](std::uint32_t a) {
        std::uint32_t w = 0;
        if (a + 4 <= bios.size()) std::memcpy(&w, &bios[a], 4);
        return w;
    };
    for (const std::uint32_t vector : {0x00u, 0x08u, 0x18u}) seeds.push_back({vector, 0, "", 0, 0, 0});
    for (std::uint32_t a = 0; a + 4 <= bios.size(); a += 4) {
        const std::uint32_t w = word(a);
        if ((w & 0xFFFFF000u) == 0xE28FE000u)  // ADD LR,PC,#imm
            seeds.push_back({a + 8u + armv4t_rotated_immediate(w), 0, "", 0, 0, 0});
    }
    // The SWI handler: the target of the branch at 0x08, then its first ADR.
    const std::uint32_t vector = word(0x08);
    if ((vector & 0xFF000000u) == 0xEA000000u) {
        const std::uint32_t handler =
            0x08u + 8u + static_cast<std::uint32_t>(static_cast<std::int32_t>(vector << 8) >> 6);
        for (std::uint32_t a = handler; a < handler + 0x40 && a + 4 <= bios.size(); a += 4) {
            const std::uint32_t w = word(a);
            if ((w & 0xFFFF0000u) != 0xE28F0000u) continue;  // ADD Rd,PC,#imm
            const std::uint32_t table = a + 8u + armv4t_rotated_immediate(w);
            for (std::uint32_t i = 0; i < 256; ++i) {
                const std::uint32_t routine = word(table + 4 * i);
                if (routine == 0 || routine >= bios.size()) break;
                seeds.push_back({routine & ~1u, static_cast<std::uint8_t>(routine & 1u), "", 0, 0, 0});
            }
            break;
        }
    }
    return seeds;
}

// The dispatch table's definition and count in the generated text.
std::string dispatch_table_text(const char* table, const char* count, const char* count_type,
                                const std::vector<Row>& rows) {
    std::string t = std::string("extern const GuestDispatchEntry ") + table + "[] = {\n";
    char line[160];
    for (const Row& r : rows) {
        std::snprintf(line, sizeof line, "    {0x%08Xu, %d, %d, 0, %s},\n", r.pc, r.thumb, r.mid, r.fn.c_str());
        t += line;
    }
    if (rows.empty()) t += "    {0u, 0, 0, 0, nullptr},\n";
    t += std::string("};\nextern const ") + count_type + " " + count + " = " + std::to_string(rows.size()) + ";\n\n";
    return t;
}

struct RamViewSet {
    std::vector<RamView> views;
    std::vector<std::string> functions, bodies;
    std::vector<RamFixedRun> fixed;
};

// The views of the RAM code a run of the image executes; none, with a line
// that says why, when there is no BIOS to run it on or the run gives none.
RamViewSet ram_views(const std::vector<std::uint8_t>& bios, const std::vector<std::uint8_t>& rom, unsigned frames) {
    RamViewSet set;
    const char* none = "generate_guest_code: no RAM-code views:";
    if (bios.empty()) {
        std::printf("%s no BIOS image to run the cartridge on\n", none);
        return set;
    }
    if (frames == 0) {
        std::printf("%s --ram-view-frames is 0\n", none);
        return set;
    }
    RamCodeObservations observed;
    std::string why;
    if (!record_ram_code(bios, rom, frames, &observed, &why)) {
        std::printf("%s %s\n", none, why.c_str());
        return set;
    }
    if (observed.executed.empty()) {
        std::printf("%s the run of %u frames executed no code in RAM\n", none, frames);
        return set;
    }
    RamCodeGroups groups = group_ram_code(observed);
    set.fixed = std::move(groups.fixed);
    for (RamView& v : groups.views) {
        try {
            std::string body = ram_view_function_body(v);
            char name[32];
            std::snprintf(name, sizeof name, "gf_ram_view_%03zu", set.views.size());
            set.functions.push_back(name);
            set.bodies.push_back(std::move(body));
            set.views.push_back(std::move(v));
        } catch (const armv4t::EmitRefused& e) {
            std::fprintf(stderr, "generate_guest_code: skipped a RAM-code view: %s\n", e.what());
        }
    }
    return set;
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

    std::vector<std::uint8_t> bios;
    if (!o.bios.empty()) {
        std::ifstream bios_in(o.bios, std::ios::binary);
        if (!bios_in) return refuse("cannot read " + o.bios);
        bios.assign(std::istreambuf_iterator<char>(bios_in), std::istreambuf_iterator<char>());
        if (bios.size() != kBiosSize)
            return refuse("BIOS image size " + std::to_string(bios.size()) + " is not " + std::to_string(kBiosSize));
        if (o.bios_sha1.size() != 40) return refuse("no configured BIOS SHA-1 to check the BIOS image against");
        const std::string bios_digest = gba::sha1_hex(gba::sha1(bios.data(), bios.size()));
        if (lower(bios_digest) != lower(o.bios_sha1))
            return refuse("BIOS image SHA-1 " + bios_digest + " does not match the configured " + o.bios_sha1);
    }

    // Seeds: the entry point and the target of the branch over the header.
    std::vector<selfheal::FinderEntry> seeds;
    std::map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>> jump_cases;
    std::map<std::uint64_t, std::tuple<std::string, std::uint32_t>> registry_names;
    seeds.push_back({kCartBase, 0, "", 0, 0, 0});
    std::uint32_t first = 0;
    std::memcpy(&first, rom.data(), 4);
    if ((first & 0x0F000000u) == 0x0A000000u) {
        const std::int32_t off = static_cast<std::int32_t>(first << 8) >> 6;
        const std::uint32_t target = kCartBase + 8u + static_cast<std::uint32_t>(off);
        if (target < kCartBase + rom.size()) seeds.push_back({target, 0, "", 0, 0, 0});
    }
    for (const std::string& file : o.seed_files) {
        std::ifstream seeds_in(file, std::ios::binary);
        if (!seeds_in) {
            std::fprintf(stderr, "generate_guest_code: skipped seed file %s: cannot read\n", file.c_str());
            continue;
        }
        const std::string text((std::istreambuf_iterator<char>(seeds_in)), std::istreambuf_iterator<char>());
        std::vector<std::string> skipped_seeds;
        for (const GeneratorSeed& seed : parse_seed_file(text, rom.data(), rom.size(), &skipped_seeds)) {
            seeds.push_back({seed.pc, seed.thumb, "", 0, 0, 0});
            const std::uint64_t key = function_key(seed.pc, seed.thumb == 1);
            if (!seed.registry.empty()) {
                // The first registry and the lowest of its entries that reach a function name it.
                const std::tuple<std::string, std::uint32_t> at{seed.registry, seed.registry_entry};
                const auto [it, added] = registry_names.emplace(key, at);
                if (!added && std::get<0>(it->second) == seed.registry && seed.registry_entry < std::get<1>(it->second))
                    it->second = at;
            } else if (seed.jump_table != 0) {
                // The lowest table and case that reach a function name it.
                const std::pair<std::uint32_t, std::uint32_t> at{seed.jump_table, seed.jump_case};
                const auto [it, added] = jump_cases.emplace(key, at);
                if (!added && at < it->second) it->second = at;
            }
        }
        for (const std::string& why : skipped_seeds)
            std::fprintf(stderr, "generate_guest_code: skipped seed: %s: %s\n", file.c_str(), why.c_str());
    }
    std::vector<std::uint8_t> run_bios = bios;
    if (!o.ram_view_bios.empty()) {
        std::ifstream run_in(o.ram_view_bios, std::ios::binary);
        if (!run_in) return refuse("cannot read " + o.ram_view_bios);
        run_bios.assign(std::istreambuf_iterator<char>(run_in), std::istreambuf_iterator<char>());
        if (run_bios.size() != kBiosSize)
            return refuse("BIOS image size " + std::to_string(run_bios.size()) + " is not " +
                          std::to_string(kBiosSize));
    }

    CaseNames case_names;
    for (const auto& [key, at] : jump_cases) case_names[key] = case_function_name(at.first, at.second);
    for (const auto& [key, at] : registry_names)
        case_names[key] = registry_function_name(std::get<0>(at), std::get<1>(at));
    Translation game = translate(rom, kCartBase, seeds, o.max_functions, false, case_names);
    Translation bios_code;
    if (!bios.empty()) bios_code = translate(bios, 0, bios_seeds(bios), o.max_functions, true, {});
    const RamViewSet views = ram_views(run_bios, rom, o.ram_view_frames);
    const std::size_t cartridge_functions = game.prepared.size();
    add_fixed_functions(views.fixed, &game);

    std::string declarations;
    for (const Translation* t : {&game, &bios_code})
        for (const Prepared& p : t->prepared) declarations += "void " + p.name + "();\n";
    for (const std::string& name : views.functions) declarations += "void " + name + "();\n";
    // A unit's compile time follows its text, so each function goes to the
    // unit with the least text so far (the lowest such unit on a tie): the
    // units come out even however the function sizes are spread.
    std::vector<std::string> bodies(o.units, declarations + "\n");
    for (const Translation* t : {&game, &bios_code}) {
        for (const Prepared& p : t->prepared) {
            std::string& unit =
                *std::min_element(bodies.begin(), bodies.end(),
                                  [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
            unit += "void " + p.name + "() {\n" + p.body + "}\n\n";
        }
    }
    // Views go after the ordinary functions, view i to unit i mod units.
    for (std::size_t i = 0; i < views.views.size(); ++i)
        bodies[i % o.units] += "void " + views.functions[i] + "() {\n" + views.bodies[i] + "}\n\n";
    std::error_code ec;
    fs::create_directories(o.out, ec);
    const std::string head =
        "// Generated from the configured cartridge image; do not edit.\n"
        "#include \"runtime/codegen/generated_code.h\"\n"
        "#ifndef CORVANTEL_NATIVE_RAM_CODE_VIEWS\n#define CORVANTEL_NATIVE_RAM_CODE_VIEWS 1\n#endif\n\n";
    const std::string open = o.name_space.empty() ? "" : "namespace " + o.name_space + " {\n\n";
    const std::string close = o.name_space.empty() ? "" : "}  // namespace " + o.name_space + "\n";
    for (unsigned u = 0; u < o.units; ++u) {
        char file[32];
        std::snprintf(file, sizeof file, "guest_code_%02u.cpp", u);
        if (!write_file(fs::path(o.out) / file, head + open + bodies[u] + close))
            return refuse(std::string("cannot write ") + file);
    }
    const std::vector<Row>& rows = game.rows;
    const std::map<std::uint32_t, std::string>& names = game.names;
    std::string t = head + "#include \"runtime/trace/guest_symbols.h\"\n\n" + open + declarations + "\n";
    t += dispatch_table_text("g_guest_dispatch_table", "g_guest_dispatch_count", "std::uint32_t", rows);
    if (!bios.empty())
        t += dispatch_table_text("g_bios_dispatch_table", "g_bios_dispatch_count", "std::uint64_t", bios_code.rows);
    char line[160];
    t += "extern const GuestFunctionName g_guest_function_names[] = {\n";
    for (const auto& [entry, name] : names) {
        std::snprintf(line, sizeof line, "    {0x%08Xu, \"%s\"},\n", entry, name.c_str());
        t += line;
    }
    if (names.empty()) t += "    {0u, nullptr},\n";
    if (o.name_space.empty()) {
        t += "};\n\nnamespace {\n\nstruct RegisterGuestNames {\n    RegisterGuestNames() { runtime_set_guest_names("
             "g_guest_function_names, " +
             std::to_string(names.size()) +
             "u); }\n};\nconst RegisterGuestNames register_guest_names;\n\n}  // namespace\n";
    } else {
        t += "};\nextern const std::uint32_t g_guest_function_name_count = " + std::to_string(names.size()) + ";\n\n" +
             close;
    }
    t += "\n" + open + ram_view_tables_text(views.views, views.functions, o.name_space.empty()) + close;
    if (!write_file(fs::path(o.out) / "guest_tables.cpp", t)) return refuse("cannot write guest_tables.cpp");
    std::printf("generate_guest_code: %zu functions, %zu dispatch entries, %zu skipped\n", game.prepared.size(),
                rows.size(), game.skipped);
    if (game.prepared.size() != cartridge_functions)
        std::printf("generate_guest_code: %zu of the functions at fixed IWRAM places\n",
                    game.prepared.size() - cartridge_functions);
    if (!bios.empty())
        std::printf("generate_guest_code: BIOS: %zu functions, %zu dispatch entries, %zu skipped\n",
                    bios_code.prepared.size(), bios_code.rows.size(), bios_code.skipped);
    if (!views.views.empty())
        std::printf("generate_guest_code: %zu RAM-code views from %u frames\n", views.views.size(), o.ram_view_frames);
    return 0;
}
