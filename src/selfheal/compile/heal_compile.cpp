#include "selfheal/compile/heal_compile.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "armv4t/finder/function_finder.h"
#include "gba/digest/crc32.h"
#include "platform/dynamic_library.h"
#include "platform/file_io.h"
#include "platform/private_files.h"
#include "platform/process_info.h"
#include "selfheal/cache/overlay_key.h"
#include "selfheal/cache/selfheal_cache.h"
#include "selfheal/overlay/overlay_source.h"
#include "selfheal/toolchain/overlay_toolchain.h"

namespace {

// Sets the caller's message (when it wants one) and reports failure.
bool fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

std::string join(const std::string& dir, const std::string& name) {
    return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Every missing folder of `dir` is made 0700, and `dir` itself must then be
// the user's alone: nothing is written into a folder others may change.
bool make_cache_folder(const std::string& dir, std::string& why) {
    std::error_code ec;
    std::filesystem::path p(dir);
    std::vector<std::string> missing;
    for (; !p.empty() && !std::filesystem::exists(std::filesystem::symlink_status(p, ec)); p = p.parent_path()) {
        missing.push_back(p.string());
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (!corvantel::platform::ensure_private_directory(*it, why)) return false;
    return corvantel::platform::ensure_private_directory(dir, why);
}

// A name no other compile (this process or another) uses at the same time.
std::string unique_suffix() {
    static std::atomic<std::uint64_t> counter{0};
    return "." + std::to_string(corvantel::platform::process_id()) + "." + std::to_string(counter++);
}

}  // namespace

int heal_load_dll(const std::string& path, std::uint32_t pc, const GbaOverlayCallbacks* callbacks, void** module,
                  void** function, std::string* error) {
    std::string why;
    std::unique_ptr<corvantel::platform::DynamicLibrary> lib =
        corvantel::platform::DynamicLibrary::open_private(path, why);
    if (!lib) {
        fail(error, "dlopen(" + path + ") failed: " + why);
        return 0;
    }
    using AbiFn = std::uint32_t (*)();
    const auto abi = reinterpret_cast<AbiFn>(lib->symbol("overlay_abi"));
    if (!abi || abi() != selfheal::kOverlayAbi) {
        const std::uint32_t value = abi ? abi() : 0;
        fail(error, "ABI mismatch in " + path + " (dll=" + std::to_string(value) +
                        " runtime=" + std::to_string(selfheal::kOverlayAbi) +
                        ") \xE2\x80\x94 rejecting + deleting stale cache entry");
        lib.reset();
        corvantel::platform::remove_file(path);
        return 0;
    }
    using InitFn = void (*)(const GbaOverlayCallbacks*);
    const auto init = reinterpret_cast<InitFn>(lib->symbol("overlay_init"));
    if (!init) {
        fail(error, "no overlay_init in " + path);
        return 0;
    }
    init(callbacks);
    char name[32];
    std::snprintf(name, sizeof name, "func_%08X", static_cast<unsigned>(pc));
    void* fn = lib->symbol(name);
    if (!fn) {
        fail(error, std::string("no ") + name + " export in " + path);
        return 0;
    }
    *function = fn;
    *module = lib->release();
    return 1;
}

namespace selfheal {

std::uint32_t entry_crc(const std::uint8_t* body, std::size_t body_size, const std::string& source) {
    // The source holds everything the emitter took from outside the body
    // (literal pools, jump tables, extra ranges), so a change to any byte the
    // overlay was built from changes the name; the same text is the same code.
    std::vector<std::uint8_t> keyed(body, body + body_size);
    keyed.insert(keyed.end(), source.begin(), source.end());
    return gba::crc32(keyed.data(), keyed.size());
}

bool heal_compile_with(OverlaySourceEmitter emit, const HealJob& job, const std::string& cache_dir,
                       const GbaOverlayCallbacks* callbacks, bool allow_compile, int backend, HealProduct* product,
                       std::string* error, const HealCompileOptions& options) {
    const std::uint8_t* code = job.snapshot.empty() ? job.code : job.snapshot.data();
    const std::uint64_t size = job.snapshot.empty() ? job.size : job.snapshot.size();
    if (!code || size == 0) return fail(error, "no code image for the overlay function");
    if (job.pc < job.base || job.pc - job.base >= size)
        return fail(error, "overlay PC is outside the supplied code image");
    std::uint32_t end = 0;
    const bool thumb = job.thumb == 1;
    const std::string source = emit(job.pc, thumb, code, static_cast<std::size_t>(size), job.base, &end);
    if (source.empty() || end <= job.pc) return fail(error, "function finder found no entry at the miss PC");
    if (std::uint64_t{end} - job.base > size)
        return fail(error, "overlay function extends past the supplied code image");
    const std::uint32_t crc = gba::crc32(code + (job.pc - job.base), end - job.pc);
    const std::string name =
        heal_entry_name(job.pc, entry_crc(code + (job.pc - job.base), end - job.pc, source), thumb);
    const std::string library = join(cache_dir, name + kOverlayLibrarySuffix);

    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(library, ec))) {
        if (!allow_compile) return fail(error, "no cached DLL (load-only)");
        const std::string source_path = join(cache_dir, name + ".c");
        const std::string log_path = join(cache_dir, name + ".log");
        std::string why;
        if (!make_cache_folder(cache_dir, why)) return fail(error, "cannot write " + source_path + ": " + why);
        // Each compile has files of its own; only whole results are renamed
        // to the entry's names, so two compiles of one key never mix.
        const std::string own = unique_suffix();
        // tcc takes the language from the ending, so the own name keeps ".c".
        const std::string own_source = join(cache_dir, name + own + ".c");
        const std::string own_log = log_path + own;
        const std::string tmp = join(cache_dir, name + kOverlayLibrarySuffix + std::string(".tmp") + own);
        if (corvantel::platform::write_new_file_synced(own_source, source.data(), source.size(), 0600, &why) !=
            corvantel::platform::WriteStatus::ok) {
            corvantel::platform::remove_file(own_source);
            return fail(error, "cannot write " + source_path + ": " + why);
        }
        std::string program;
        CompilerRun run;
        const auto started = std::chrono::steady_clock::now();
        std::vector<std::string> include_dirs;
        if (!overlay_include_dirs(cache_dir, include_dirs, why)) run.start_error = "no overlay headers: " + why;
        else if (resolve_overlay_compiler(backend, program, why))
            run = run_compiler(overlay_compile_argv(backend, program, include_dirs, tmp, own_source), own_log,
                               options.time_limit_ms, options.cancel);
        else run.start_error = why;
        if (!run.start_error.empty()) {
            const std::string text =
                "cannot start the " + std::string(heal_backend_name(backend)) + " compiler: " + run.start_error + "\n";
            corvantel::platform::write_file_synced(own_log, text.data(), text.size());
        }
        if (options.on_guest_thread)
            selfheal_add_guest_compile_ns(static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started)
                    .count()));
        // The entry's source and log show the latest compile.
        corvantel::platform::rename_file(own_source, source_path);
        corvantel::platform::rename_file(own_log, log_path);
        if (run.exit_code != 0) {
            corvantel::platform::remove_file(tmp);
            return fail(error, compile_failure_message(backend, run, source_path, log_path, options.time_limit_ms));
        }
        // A compiler that claims success is still checked: a torn or foreign
        // file never takes the entry's name.
        if (!corvantel::platform::DynamicLibrary::check_private(tmp, why)) {
            corvantel::platform::remove_file(tmp);
            return fail(error, std::string(heal_backend_name(backend)) + " wrote no usable library for " + source_path +
                                   ": " + why),
                   false;
        }
        if (!corvantel::platform::rename_file_no_replace(tmp, library, &why)) {
            const bool taken = std::filesystem::exists(std::filesystem::symlink_status(library, ec));
            if (!taken) return fail(error, "rename " + tmp + " -> " + library + " failed: " + why);
            // Another compile of the same key finished first: use its library.
            corvantel::platform::remove_file(tmp);
        }
    }
    void* module = nullptr;
    void* fn = nullptr;
    if (!heal_load_dll(library, job.pc, callbacks, &module, &fn, error)) return false;
    std::vector<std::uint32_t> resume_points = overlay_resume_points(source);
    // Cartridge and BIOS code comes back at the next start: its key lets
    // that start load the library without the finder and the emitter.
    if (job.snapshot.empty()) {
        OverlayKey key;
        key.image_size = size;
        key.image_crc = options.image_crc ? *options.image_crc : gba::crc32(code, static_cast<std::size_t>(size));
        key.jump_tables = jump_table_detection_enabled();
        key.end = end;
        key.crc = crc;
        key.resume_points = resume_points;
        const std::string key_path = overlay_key_path(library);
        OverlayKey old;
        if (!read_overlay_key(key_path, old) || overlay_key_text(old) != overlay_key_text(key))
            write_overlay_key(key_path, key);
    }
    if (product) {
        product->pc = job.pc;
        product->thumb = job.thumb;
        product->crc = crc;
        product->end = end;
        product->module = module;
        product->fn = reinterpret_cast<HealedHostFunction>(fn);
        product->resume_points = std::move(resume_points);
        product->dispatch_targets = overlay_dispatch_targets(source);
    }
    return true;
}

}  // namespace selfheal

bool heal_compile(const HealJob& job, const std::string& cache_dir, const GbaOverlayCallbacks* callbacks,
                  bool allow_compile, int backend, HealProduct* product, std::string* error) {
    return selfheal::heal_compile_with(emit_selfheal_overlay_source, job, cache_dir, callbacks, allow_compile, backend,
                                       product, error);
}
