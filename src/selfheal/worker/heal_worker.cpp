#include "selfheal/worker/heal_worker.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unordered_set>

#include "gba/bus/gba_bus.h"
#include "gba/cart/bios_image.h"
#include "gba/digest/crc32.h"
#include "platform/file_io.h"
#include "platform/log/messages.h"
#include "platform/stop_signals.h"
#include "runtime/dispatch/dispatcher.h"
#include "runtime/dispatch/heal_slot.h"
#include "runtime/options/runtime_options.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/yield/force_interp_slots.h"
#include "selfheal/cache/selfheal_cache.h"
#include "selfheal/compile/heal_compile.h"
#include "selfheal/overlay/overlay_callbacks.h"
#include "selfheal/overlay/overlay_source.h"
#include "selfheal/toolchain/overlay_toolchain.h"
#include "selfheal/warm/warm_load.h"

using quenlo::log::Module;

std::uint32_t g_selfheal_backend = 1;
std::vector<std::uint8_t> g_selfheal_bios_copy;

namespace {

// Set, not empty and not beginning with '0'.
bool switch_on(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] != '\0' && v[0] != '0';
}

// Work-RAM code found changed this often is left to the interpreter.
constexpr std::uint32_t kRamRehealLimit = 2;

// How far ahead of a miss heals are offered: far enough for a small image's
// whole call graph, bounded for a large one.
constexpr std::uint8_t kAheadDepthLimit = 16;
constexpr std::uint32_t kBiosLast = 0x3FFFu;

bool in_cartridge(std::uint32_t pc) { return pc >= 0x08000000u && pc <= 0x0DFFFFFFu; }
bool in_work_ram(std::uint32_t pc) {
    return (pc >= 0x02000000u && pc <= 0x0203FFFFu) || (pc >= 0x03000000u && pc <= 0x03007FFFu);
}

// Cartridge heals made ahead and then asked for by a miss this session:
// their held markers go at the end, so the next start publishes them.
std::vector<std::uint64_t> g_asked_ahead;

// How long an ordinary end waits for the heals still queued.
constexpr std::chrono::seconds kFinishLimit{30};

// The worker's copy of the verbose switch, taken before it starts.
bool g_worker_verbose = false;

const char* mode_word(bool thumb) { return thumb ? "thumb" : "arm"; }

// Set when the session is stopped by a signal: the compile in progress is
// killed rather than waited for (an ordinary end lets it finish and land in
// the cache).
std::atomic<bool> g_heal_compiles_cancelled{false};

bool compile(const HealJob& job, HealProduct* product, std::string* error) {
    selfheal::HealCompileOptions options;
    options.cancel = &g_heal_compiles_cancelled;
    return selfheal::heal_compile_with(emit_selfheal_overlay_source, job, g_selfheal_cache_dir, &g_overlay_callbacks,
                                       true, static_cast<int>(g_selfheal_backend), product, error, options);
}

// Code healed from work RAM is only right while RAM still holds the bytes
// it was built from: a game may copy another routine to the same address.
bool healed_bytes_current(const HealedFunction& f) {
    const std::uint32_t pc = f.pc & ~1u;
    const std::uint8_t* ram = nullptr;
    std::uint32_t offset = 0, size = 0;
    gba::GbaBus* bus = runtime_get_bus();
    if (pc >= 0x02000000u && pc <= 0x0203FFFFu) {
        if (!bus) return false;
        ram = bus->ewram, offset = pc - 0x02000000u, size = 0x40000u;
    } else if (pc >= 0x03000000u && pc <= 0x03007FFFu) {
        if (!bus) return false;
        ram = bus->iwram, offset = pc - 0x03000000u, size = 0x8000u;
    } else {
        return true;
    }
    if (f.end <= pc || f.end - pc > size - offset) return false;
    return gba::crc32(ram + offset, f.end - pc) == f.crc;
}

void disable_for(const std::string& why) {
    g_selfheal_active = 0;
    std::printf("self_heal_recompile=DISABLED (%s - pure Stage-1 interpreter bridge this session)\n", why.c_str());
}

// A program killed during a compile left the files of that compile under
// names of their own; those a day old belong to no compile in progress.
void remove_stale_cache_temporaries(const std::string& dir) {
    constexpr std::int64_t kDaySeconds = 24 * 60 * 60;
    for (const std::string& folder : {dir, dir + "/" + selfheal::kOverlayIncludeFolder}) {
        if (const std::size_t removed =
                corvantel::platform::remove_old_files(folder, selfheal::is_cache_temporary, kDaySeconds))
            quenlo::log::message(Module::self_heal, "removed %zu stale temporary file%s from %s\n", removed,
                                 removed == 1 ? "" : "s", folder.c_str());
    }
}

// A miss at a pc offered ahead: its job goes before the other offers.
void promote_ahead_job(std::uint64_t key) {
    std::lock_guard<std::mutex> lock(g_heal_queue_mutex);
    auto& ahead = g_heal_service.ahead_queue;
    const auto it = std::find_if(ahead.begin(), ahead.end(),
                                 [key](const HealJob& job) { return heal_key(job.pc, job.thumb != 0) == key; });
    if (it == ahead.end()) return;
    it->ahead_depth = 0;
    g_heal_queue.push_back(std::move(*it));
    ahead.erase(it);
}

// What a published heal (or a bridge run) reaches, queued behind the
// misses; never what a table or a healed function already answers, nor
// work RAM once found changed. The cartridge's heals made ahead are only
// held (also at the next start, by their marker), work RAM's only cached
// for the bytes it had: code the guest reaches only inside the bridge runs
// natively once a miss asks for it, as if healed then, so a run never heals
// one more link per start.
void heal_offer_ahead(const std::vector<std::uint64_t>& keys, std::uint8_t depth) {
    if (!g_selfheal_active || g_selfheal_publish_mode == kHealPublishNoBackground) return;
    bool queued = false;
    for (const std::uint64_t key : keys) {
        const std::uint32_t pc = static_cast<std::uint32_t>(key >> 1);
        const bool thumb = (key & 1u) != 0;
        const bool ram = in_work_ram(pc);
        if (pc > kBiosLast && !in_cartridge(pc) && !ram) continue;
        // Work RAM found changed is left to the misses.
        if (ram && g_healed_stale_drops.count(key)) continue;
        std::uint32_t resume = 0;
        if (g_heals_in_flight.count(key) || g_failed_heals.count(key) || g_ahead_heals.count(key) ||
            g_deferred_heals.count(key) || healed_find(key, &resume))
            continue;
        if (runtime_pc_has_native_code(pc, thumb ? 1u : 0u)) continue;
        HealJob job;
        job.pc = pc;
        job.thumb = thumb ? 1 : 0;
        job.ahead_depth = depth;
        if (!choose_heal_image(job, ram)) continue;
        g_heals_in_flight.insert(key);
        g_heal_service.ahead_waiting.insert(key);
        std::lock_guard<std::mutex> lock(g_heal_queue_mutex);
        g_heal_service.ahead_queue.push_back(std::move(job));
        queued = true;
    }
    if (queued) g_heal_queue_cv.notify_one();
}

// Cleared when the session's end leaves the queued heals to the next start.
bool g_finish_queued = true;

// Heals an end cut short left for the next start, which queues them behind
// its first miss (a replay's playback, which asks for no heal, never does).
constexpr char kPendingFile[] = "heals_pending";
std::vector<std::uint64_t> g_pending_keys;

std::string pending_path() { return g_selfheal_cache_dir + "/" + kPendingFile; }

void read_pending_heals() {
    g_pending_keys.clear();
    std::vector<std::uint8_t> bytes;
    if (corvantel::platform::read_file(pending_path(), bytes, 1u << 20) != corvantel::platform::ReadStatus::ok) return;
    const std::string text(bytes.begin(), bytes.end());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        unsigned pc = 0;
        char mode = 0;
        if (std::sscanf(text.substr(at, end - at).c_str(), "%8X %c", &pc, &mode) == 2 && (mode == 'a' || mode == 't'))
            g_pending_keys.push_back(heal_key(pc, mode == 't'));
        at = end + 1;
    }
    corvantel::platform::remove_file(pending_path());
}

// Cartridge and BIOS code only: work RAM holds other bytes at the next start.
void write_pending_heals() {
    std::string text;
    std::vector<std::uint64_t> keys(g_heals_in_flight.begin(), g_heals_in_flight.end());
    keys.insert(keys.end(), g_pending_keys.begin(), g_pending_keys.end());
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (const std::uint64_t key : keys) {
        const std::uint32_t pc = static_cast<std::uint32_t>(key >> 1);
        if (pc > 0x3FFFu && pc < 0x08000000u) continue;
        char line[24];
        std::snprintf(line, sizeof line, "%08X %c\n", static_cast<unsigned>(pc), (key & 1u) ? 't' : 'a');
        text += line;
    }
    if (!text.empty()) corvantel::platform::write_file_synced(pending_path(), text.data(), text.size());
}

// An ordinary end lets the worker finish what is still queued (and what
// those heals reach), within a bound, so that the next start finds in the
// cache every function this run asked for. A stop signal cuts it short.
void finish_queued_heals() {
    if (!g_heal_worker_thread.joinable()) return;
    if (g_heal_compiles_cancelled.load() || !g_finish_queued) return write_pending_heals();
    selfheal_drain_all_results();
    if (g_heals_in_flight.empty()) {
        if (!g_pending_keys.empty()) write_pending_heals();
        return;
    }
    // No guest waits for these any more: a few more workers share them.
    std::vector<std::thread> helpers;
    const unsigned extra = std::clamp(std::thread::hardware_concurrency() / 4u, 1u, 3u);
    for (unsigned i = 0; i < extra; ++i) helpers.emplace_back(heal_worker);
    const auto until = std::chrono::steady_clock::now() + kFinishLimit;
    for (;;) {
        selfheal_drain_all_results();
        if (g_heals_in_flight.empty()) break;
        const bool stopped = corvantel::platform::stop_signal_received() != 0;
        if (stopped || std::chrono::steady_clock::now() >= until) {
            const std::size_t left = g_heals_in_flight.size();
            g_heal_compiles_cancelled.store(true);
            write_pending_heals();
            quenlo::log::message(Module::self_heal, "%zu queued heal%s left for the next start (%s)\n", left,
                                 left == 1 ? "" : "s",
                                 stopped ? "stop signal" : "the end's 30 s for queued heals ran out");
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    {
        std::lock_guard<std::mutex> lock(g_heal_queue_mutex);
        g_heal_worker_stop.store(true);
    }
    g_heal_queue_cv.notify_all();
    for (std::thread& helper : helpers) helper.join();
}

}  // namespace

bool choose_heal_image(HealJob& job, bool ram_allowed) {
    const std::uint32_t pc = job.pc;
    if (pc <= 0x3FFFu) {
        if (g_selfheal_bios_copy.empty()) return false;
        job.code = g_selfheal_bios_copy.data();
        job.size = g_selfheal_bios_copy.size();
        job.base = 0;
        return true;
    }
    gba::GbaBus* bus = runtime_get_bus();
    if (bus && bus->rom && bus->rom_size != 0 && pc >= 0x08000000u && pc - 0x08000000u < bus->rom_size) {
        job.code = bus->rom;
        job.size = bus->rom_size;
        job.base = 0x08000000u;
        return true;
    }
    if (!bus || !ram_allowed) return false;
    if (pc >= 0x02000000u && pc <= 0x0203FFFFu) {
        job.snapshot.assign(bus->ewram, bus->ewram + 0x40000);
        job.base = 0x02000000u;
        return true;
    }
    if (pc >= 0x03000000u && pc <= 0x03007FFFu) {
        job.snapshot.assign(bus->iwram, bus->iwram + 0x8000);
        job.base = 0x03000000u;
        return true;
    }
    return false;
}

int heal_request(std::uint32_t pc, bool thumb) {
    if (!g_selfheal_active) return 0;
    pc &= ~1u;
    const std::uint64_t key = heal_key(pc, thumb);
    if (g_healed_functions.count(key)) return 1;
    // Done and held for the next frame boundary of a recording: one more
    // compile of it would only be thrown away.
    if (g_deferred_heals.count(key)) return 0;
    // Work RAM healed ahead lies in the cache for the bytes it had then; a
    // miss takes it from there only while RAM still holds them (below).
    if (in_work_ram(pc)) g_ahead_heals.erase(key);
    if (const auto ahead = g_ahead_heals.find(key);
        ahead != g_ahead_heals.end() && g_selfheal_publish_mode != kHealPublishNoBackground) {
        const HealProduct product = ahead->second;
        g_ahead_heals.erase(ahead);
        if (in_cartridge(pc)) g_asked_ahead.push_back(key);
        if (g_selfheal_publish_mode == kHealPublishDeferred) {
            g_deferred_heals[key] = product;
            return 0;
        }
        selfheal_publish(key, product);
        return 1;
    }
    if (g_heal_service.ahead_waiting.erase(key)) promote_ahead_job(key);
    if (g_heals_in_flight.count(key) || g_failed_heals.count(key)) return 0;
    HealJob job;
    job.pc = pc;
    job.thumb = thumb ? 1 : 0;
    const RuntimeOptions& options = runtime_options();
    // Work RAM is healed in every run: with CORVANTEL_RAM_OVERLAY_HEAL at
    // once, otherwise in the background like cartridge code, and only while
    // the guest leaves the code there alone (every call checks its bytes).
    if (!choose_heal_image(job, true)) {
        g_failed_heals.insert(key);
        return 0;
    }
    const bool ram = !job.snapshot.empty();
    if (ram && !options.ram_overlay_heal) {
        const auto drops = g_healed_stale_drops.find(key);
        if (drops != g_healed_stale_drops.end() && drops->second >= kRamRehealLimit) {
            g_failed_heals.insert(key);
            return 0;
        }
        // RAM code is never warm-loaded; what an earlier run compiled for
        // the same bytes is taken now rather than after the queue's compiles.
        HealProduct product;
        if (heal_compile(job, g_selfheal_cache_dir, &g_overlay_callbacks, false, static_cast<int>(g_selfheal_backend),
                         &product, nullptr)) {
            selfheal_publish(key, product);
            return 1;
        }
    }
    if ((ram && options.ram_overlay_heal) || options.sync_overlay_heal) {
        HealProduct product;
        std::string error;
        if (compile(job, &product, &error)) {
            selfheal_publish(key, product);
            if (options.selfheal_verbose)
                quenlo::log::message(
                    Module::self_heal,
                    "HEALED %s0x%08X (%s) -> native via %s (crc=%08X, [0x%08X,0x%08X)); dispatching immediately.\n",
                    ram ? "RAM " : "", pc, mode_word(thumb), heal_backend_name(static_cast<int>(g_selfheal_backend)),
                    product.crc, pc, product.end);
            return 1;
        }
        g_failed_heals.insert(key);
        quenlo::log::message(Module::self_heal,
                             "sync compile FAILED for 0x%08X (%s): %s - staying on the interpreter bridge this "
                             "session.\n",
                             pc, mode_word(thumb), error.c_str());
        return 0;
    }
    if (g_selfheal_publish_mode == kHealPublishNoBackground) return 0;
    if (!g_pending_keys.empty()) {
        const std::vector<std::uint64_t> pending = std::move(g_pending_keys);
        g_pending_keys.clear();
        heal_offer_ahead(pending, 1);
    }
    g_heals_in_flight.insert(key);
    {
        std::lock_guard<std::mutex> lock(g_heal_queue_mutex);
        g_heal_queue.push_back(std::move(job));
    }
    g_heal_queue_cv.notify_one();
    return 0;
}

// A miss that keeps coming back: its queued job goes before those asked
// for once, so that the code the guest spends its time in is compiled
// ahead of start-up code that never runs again. (A job offered ahead was
// moved to the queue by the miss's first request.)
void heal_hot(std::uint32_t pc, bool thumb) {
    const std::uint64_t key = heal_key(pc & ~1u, thumb);
    if (!g_selfheal_active || !g_heals_in_flight.count(key)) return;
    std::lock_guard<std::mutex> lock(g_heal_queue_mutex);
    const auto it = std::find_if(g_heal_queue.begin(), g_heal_queue.end(),
                                 [key](const HealJob& job) { return heal_key(job.pc, job.thumb != 0) == key; });
    if (it == g_heal_queue.end() || it == g_heal_queue.begin()) return;
    HealJob job = std::move(*it);
    g_heal_queue.erase(it);
    g_heal_queue.push_front(std::move(job));
}

void heal_worker() {
    for (;;) {
        HealJob job;
        {
            std::unique_lock<std::mutex> lock(g_heal_queue_mutex);
            auto& ahead = g_heal_service.ahead_queue;
            g_heal_queue_cv.wait(lock,
                                 [&] { return g_heal_worker_stop.load() || !g_heal_queue.empty() || !ahead.empty(); });
            if (g_heal_worker_stop.load()) return;
            auto& from = g_heal_queue.empty() ? ahead : g_heal_queue;
            job = std::move(from.front());
            from.pop_front();
        }
        const bool thumb = job.thumb != 0;
        HealResult result;
        result.key = heal_key(job.pc, thumb);
        result.ahead_depth = job.ahead_depth;
        std::string error;
        result.ok = compile(job, &result.product, &error) ? 1 : 0;
        if (result.ok && job.ahead_depth != 0 && in_cartridge(job.pc)) {
            // Written before the result is posted: a start that finds the
            // library also finds that no miss asked for it yet.
            const std::string marker = selfheal::held_marker_path(g_selfheal_cache_dir, job.pc, thumb);
            corvantel::platform::write_file_synced(marker, "", 0);
        }
        if (result.ok && job.ahead_depth < kAheadDepthLimit) {
            const bool own = !job.snapshot.empty();
            result.ahead = overlay_ahead_keys(job.pc, thumb, own ? job.snapshot.data() : job.code,
                                              own ? job.snapshot.size() : static_cast<std::size_t>(job.size), job.base);
            // The finder stays inside one image; the code's own constant
            // targets also reach across (the BIOS's jump into the cartridge).
            for (const std::uint32_t target : result.product.dispatch_targets)
                if (target < job.pc || target >= result.product.end) result.ahead.push_back(heal_key(target, thumb));
        }
        if (result.ok) {
            if (g_worker_verbose)
                quenlo::log::message(Module::self_heal,
                                     "HEALED 0x%08X (%s) -> native via %s (crc=%08X, [0x%08X,0x%08X)); the "
                                     "interpreter bridge stops for this PC.\n",
                                     job.pc, mode_word(thumb), heal_backend_name(static_cast<int>(g_selfheal_backend)),
                                     result.product.crc, job.pc, result.product.end);
        } else if (job.ahead_depth == 0 || g_worker_verbose) {
            // A heal offered ahead that fails was never asked for by the guest.
            quenlo::log::message(Module::self_heal,
                                 "compile FAILED for 0x%08X (%s): %s - staying on the interpreter bridge this "
                                 "session.\n",
                                 job.pc, mode_word(thumb), error.c_str());
        }
        selfheal_post_result(result);
    }
}

void selfheal_cancel_compiles() { g_heal_compiles_cancelled.store(true); }

void selfheal_leave_queued_heals() { g_finish_queued = false; }

void selfheal_shutdown() {
    finish_queued_heals();
    g_heal_service.stop_worker();
    selfheal_drain_results();
    for (const std::uint64_t key : g_asked_ahead)
        corvantel::platform::remove_file(
            selfheal::held_marker_path(g_selfheal_cache_dir, static_cast<std::uint32_t>(key >> 1), (key & 1u) != 0));
    g_asked_ahead.clear();
    g_selfheal_active = 0;
    g_runtime_heal_request_slot = nullptr;
    g_runtime_heal_hot_slot = nullptr;
    g_heal_ahead_offer = nullptr;
}

void selfheal_init(const std::string& cache_root_setting, const std::string& rom_sha1, const gba::BiosImage* bios) {
    if (switch_on("CORVANTEL_STRICT_STATIC")) {
        g_selfheal_active = 0;
        std::fputs("strict_static=ENABLED self_heal_recompile=DISABLED cache_load=DISABLED interpreter_bridge=ABORT\n",
                   stdout);
        return;
    }
    const char* recompile = std::getenv("CORVANTEL_SELFHEAL_RECOMPILE");
    if (recompile &&
        (!std::strcmp(recompile, "0") || !std::strcmp(recompile, "false") || !std::strcmp(recompile, "off"))) {
        g_selfheal_active = 0;
        std::printf("self_heal_recompile=DISABLED (%s - pure Stage-1 interpreter bridge this session)\n",
                    "CORVANTEL_SELFHEAL_RECOMPILE=0");
        return;
    }
    // Forced interpretation runs no healed code: nothing is loaded or compiled.
    if (g_force_interp) {
        g_selfheal_active = 0;
        std::printf("self_heal_recompile=DISABLED (%s - every instruction interpreted this session)\n",
                    "CORVANTEL_FORCE_INTERP=1");
        return;
    }
    // Code that will run comes only from the user's own cache folder, and
    // only when a compiler can make more: otherwise the session goes on
    // interpreted, with one line saying why.
    std::string root, why;
    if (!selfheal::resolve_cache_root(cache_root_setting, rom_sha1, root, why)) return disable_for(why);
    const selfheal::BackendChoice choice = selfheal::choose_overlay_backend();
    if (choice.backend < 0) return disable_for(choice.error);
    g_selfheal_cache_root = root;
    g_selfheal_backend = static_cast<std::uint32_t>(choice.backend);
    std::string dir;
    if (!selfheal::prepare_cache_dir(root, choice.backend, dir, why)) return disable_for(why);
    g_selfheal_cache_dir = dir;
    remove_stale_cache_temporaries(dir);

    g_selfheal_bios_copy.clear();
    if (bios && bios->loaded) {
        g_selfheal_bios_copy.resize(0x4000);
        for (std::uint32_t i = 0; i < 0x4000; ++i) g_selfheal_bios_copy[i] = static_cast<std::uint8_t>(bios->read8(i));
    }
    overlay_callbacks_fill(&g_overlay_callbacks);
    g_selfheal_active = 1;
    g_selfheal_enabled = 1;

    std::unordered_set<std::uint64_t> tried;
    selfheal::WarmLoadImages images;
    images.bios = g_selfheal_bios_copy.empty() ? nullptr : g_selfheal_bios_copy.data();
    images.bios_size = g_selfheal_bios_copy.size();
    if (const gba::GbaBus* bus = runtime_get_bus()) {
        images.rom = bus->rom;
        images.rom_size = static_cast<std::size_t>(bus->rom_size);
    }
    int warm = 0;
    for (int backend = 0; backend <= 1; ++backend) {
        std::string refused;
        warm += selfheal::warm_load_with(emit_selfheal_overlay_source, selfheal_cache_dir(backend), backend, tried,
                                         images, &g_overlay_callbacks, &refused, &g_ahead_heals);
        if (!refused.empty())
            quenlo::log::message(Module::self_heal, "cache folder refused, nothing loaded from it: %s\n",
                                 refused.c_str());
    }

    g_asked_ahead.clear();
    read_pending_heals();
    g_healed_bytes_check = healed_bytes_current;
    g_runtime_heal_request_slot = heal_request;
    g_heal_ahead_offer = heal_offer_ahead;
    g_worker_verbose = runtime_options().selfheal_verbose;
    const RuntimeOptions& options = runtime_options();
    selfheal_set_landing(options.heal_land_steps, options.heal_land_spread, options.heal_land_seed);
    g_heal_worker_stop.store(false);
    g_heal_compiles_cancelled.store(false);
    g_finish_queued = true;
    g_heal_worker_thread = std::thread(heal_worker);
    g_runtime_heal_hot_slot = heal_hot;
    std::printf("self_heal_recompile=ENABLED backend=%s cache=\"%s\" warm_loaded=%d\n",
                heal_backend_name(static_cast<int>(g_selfheal_backend)), g_selfheal_cache_dir.c_str(), warm);
}
