/*
 * Moves save data between the cartridge's chips and a disk file. A flush runs in a fixed order:
 * skip when there is nothing to write, export the bytes, back up a larger older file, check the
 * path, replace the file, then clear the dirty mark. A stage that fails ends the flush before that
 * mark is cleared, so a later call tries again. The path check and the file reader return false
 * together with a text telling why.
 */
#include "host/battery/battery_save.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "diagnostics/file_replace/file_replace.h"
#include "gba/save/save_chips.h"
#include "host/config/session_config.h"
#include "host/config/text_parse.h"
#include "platform/file_io.h"
#include "platform/log/messages.h"

using quenlo::log::Module;

namespace corvantel {
namespace {

namespace fs = std::filesystem;

bool any_chip(const gba::SaveChips& chips) { return chips.sram_present || chips.flash_present || chips.eeprom_present; }

// SRAM before Flash before EEPROM, as the bus serves them.
std::vector<std::uint8_t> export_image(const gba::SaveChips& chips) {
    if (chips.sram_present) return chips.export_sram();
    if (chips.flash_present) return chips.export_flash();
    return chips.export_eeprom();
}

// Copies the current save aside before the first write that would make it
// smaller. False (with the system's text) when the copy was needed and
// failed; an existing copy is kept as it is.
bool guard_against_shrinking(const std::string& save_path, std::size_t new_size, std::string& system_text) {
    std::error_code ec;
    const std::uintmax_t old_size = fs::file_size(save_path, ec);
    // A size that cannot be read, as when no save exists yet, means there is nothing to protect
    // and the write may go on. An old file of 131072 bytes and a new image of 32768 need the copy;
    // equal or growing sizes do not.
    if (ec || old_size <= new_size) return true;
    const std::string copy_path = save_path + ".prev-size.bak";
    const fs::file_status status = fs::status(copy_path, ec);
    // Stopping here keeps the first copy, so a second shrink cannot replace the larger save with
    // an already smaller one.
    if (!ec && status.type() != fs::file_type::not_found) return true;
    // copy_options::none refuses an existing target, a dangling link included.
    if (!fs::copy_file(save_path, copy_path, fs::copy_options::none, ec)) {
        system_text = ec ? ec.message() : "copy failed";
        return false;
    }
    return true;
}

}  // namespace

bool save_path_writable(const std::string& save_path, std::string& reason) {
    std::error_code ec;
    const fs::path path(save_path);
    // symlink_status looks at the link itself while status follows it, so both tests hold just for
    // a link whose target is missing. A plain name that does not exist yet passes, as on a first
    // save.
    if (fs::is_symlink(fs::symlink_status(path, ec)) && !fs::exists(fs::status(path, ec))) {
        reason = "save file is a symbolic link to nothing: " + save_path + " (its target is not created)";
        return false;
    }
    const fs::path parent = path.parent_path();
    // Has to come before the next test, which would be true here as well: a file or a dangling
    // link in the folder's place gets its own message. A bare file name has an empty parent and
    // skips both folder checks.
    if (!parent.empty() && fs::exists(fs::symlink_status(parent, ec)) && !fs::is_directory(parent, ec)) {
        reason = "save folder is not a folder: " + parent.string() + " (nothing is written for " + save_path + ")";
        return false;
    }
    if (!parent.empty() && !fs::is_directory(parent, ec)) {
        reason = "save folder does not exist: " + parent.string() + " (no folder is created for " + save_path + ")";
        return false;
    }
    return true;
}

int flush_battery_save(gba::SaveChips& chips, const std::string& save_path, bool quiet, std::string& error) {
    if (!any_chip(chips) || save_path.empty() || !chips.dirty) return kBatteryFlushNothing;
    const std::vector<std::uint8_t> bytes = export_image(chips);

    std::string system_text;
    if (!guard_against_shrinking(save_path, bytes.size(), system_text)) {
        quenlo::log::message(Module::corvantel_runtime,
                             "save not written: could not back up %s before shrinking it "
                             "(%s)\n",
                             save_path.c_str(), system_text.c_str());
        return kBatteryFlushFailed;
    }

    std::string reason;
    // From here `reason` doubles as the failure flag: the path check and the open and write
    // failures fill it, and a successful write leaves it empty.
    if (save_path_writable(save_path, reason)) {
        const ReplacingWriteResult written = write_file_replacing(save_path, bytes.data(), bytes.size());
        switch (written.status) {
            case ReplacingWriteStatus::ok: break;
            case ReplacingWriteStatus::open_failed:
                reason = "could not open save file for write " + written.temp_path;
                break;
            case ReplacingWriteStatus::write_failed: reason = "could not write save file " + written.temp_path; break;
            // This status brings its own finished message, so it is logged and returned here
            // instead of going through `reason`.
            case ReplacingWriteStatus::replace_failed:
                quenlo::log::message(Module::corvantel_runtime, "save %s\n", written.message.c_str());
                error = written.message;
                return kBatteryFlushFailed;
        }
    }
    if (!reason.empty()) {
        error = reason;
        quenlo::log::message(Module::corvantel_runtime, "%s\n", reason.c_str());
        return kBatteryFlushFailed;
    }

    // Cleared after the replacement has succeeded and not earlier; otherwise a failed write would
    // make the next flush report nothing to do.
    chips.dirty = 0;
    if (!quiet) {
        std::fprintf(stdout, "save_flushed path=\"%s\" size=%zu\n", quoted_text(save_path).c_str(), bytes.size());
        std::fflush(stdout);
    }
    return kBatteryFlushWritten;
}

int flush_battery_save(gba::SaveChips& chips, const SessionConfig& config, std::string& error) {
    return flush_battery_save(chips, config.save_path, config.quiet != 0, error);
}

bool read_file_bytes(const std::string& path, std::vector<std::uint8_t>& out, std::string& error,
                     std::uint64_t max_size, std::uint64_t* size) {
    platform::ReadReport report;
    const platform::ReadStatus status = platform::read_file(path, out, max_size, &report);
    // Stored before the status is examined, so the caller also gets the reported size when the
    // file is refused.
    if (size) *size = report.size;
    switch (status) {
        case platform::ReadStatus::ok: return true;
        case platform::ReadStatus::open_failed: error = "could not open " + path + ": " + report.reason; break;
        case platform::ReadStatus::size_failed: error = "could not stat " + path + ": " + report.reason; break;
        case platform::ReadStatus::too_large:
            error = "file too large: " + path + " (" + std::to_string(report.size) + " bytes, at most " +
                    std::to_string(max_size) + ")";
            break;
        case platform::ReadStatus::short_read: error = "could not read " + path + ": " + report.reason; break;
    }
    return false;
}

// Swaps the last extension alone: "games/a.b.gba" becomes "games/a.b.sav", and a name without an
// extension gains ".sav".
std::string save_path_beside(const std::string& rom_path) {
    return std::filesystem::path(rom_path).replace_extension(".sav").string();
}

}  // namespace corvantel
