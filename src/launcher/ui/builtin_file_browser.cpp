// One frame of the launcher's own file browser, drawn from `builtin_picker`.
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "launcher/ui/launcher_file_pickers.h"
#include "launcher/ui/launcher_theme.h"
#include "platform/env/env_switch.h"

namespace corvantel {

namespace fs = std::filesystem;

namespace {

std::string lower_ascii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

bool key_less(const std::string& a, const std::string& b) {
    // char_traits<char> compares as unsigned bytes; a shorter equal prefix comes first.
    return a.compare(b) < 0;
}

// The name and the patterns already lower-cased.
bool lowered_name_matches(const std::string& name, const std::vector<std::string>& patterns) {
    if (patterns.empty()) return true;
    for (const std::string& p : patterns) {
        if (p.empty() || p == "*" || p == "*.*") return true;
        if (p[0] == '*') {
            const std::size_t tail = p.size() - 1;
            if (name.size() >= tail && name.compare(name.size() - tail, tail, p, 1, tail) == 0) return true;
        } else if (name == p) {
            return true;
        }
    }
    return false;
}

bool folder_then_key_less(const PickerEntry& a, const PickerEntry& b) {
    if (a.is_folder != b.is_folder) return a.is_folder;
    return key_less(a.sort_key, b.sort_key);
}

// The last listing. It is read again when the folder, the kind or the
// patterns change and when the browser opens; once a second the folder's
// modification time is looked at and a changed folder is read again. A
// read goes on over several frames, at most kEntriesPerFrame entries each
// (every chunk sorted and merged in), so a folder of many thousand entries
// never holds up a frame; the rows shown change only when a read is done.
constexpr std::size_t kEntriesPerFrame = 1000;

struct Listing {
    bool valid = false;
    std::string folder;
    PickerKind kind = PickerKind::open_file;
    std::vector<std::string> patterns;
    std::chrono::steady_clock::time_point checked_at;
    bool stamp_ok = false;
    fs::file_time_type stamp;
    bool opened = false;
    std::vector<PickerEntry> rows;
    std::uint64_t reads = 0;
    // The read under way, if any.
    bool reading = false;
    fs::directory_iterator it;
    std::vector<std::string> lowered_patterns;
    std::vector<PickerEntry> pending;
    // Rows no longer shown, freed a share a frame: freeing many thousand
    // paths at once costs as much as reading them.
    std::vector<PickerEntry> retired;
};

void retire_rows(Listing& l, std::vector<PickerEntry>& rows) {
    if (l.retired.empty()) l.retired.swap(rows);
    else std::move(rows.begin(), rows.end(), std::back_inserter(l.retired));
    rows.clear();
}

void free_retired(Listing& l) {
    for (std::size_t n = 0; n < kEntriesPerFrame && !l.retired.empty(); ++n) l.retired.pop_back();
    if (l.retired.empty()) l.retired.shrink_to_fit();
}
Listing g_listing;

bool folder_stamp(const std::string& folder, fs::file_time_type& out) {
    std::error_code ec;
    out = fs::last_write_time(fs::path(folder), ec);
    return !ec;
}

void start_read(Listing& l) {
    ++l.reads;
    retire_rows(l, l.pending);  // a read given up for another folder
    l.lowered_patterns.clear();
    for (const std::string& p : l.patterns) l.lowered_patterns.push_back(lower_ascii(p));
    std::error_code ec;
    l.it = fs::directory_iterator(fs::path(l.folder), fs::directory_options::skip_permission_denied, ec);
    l.opened = !ec;
    l.reading = l.opened;
    if (!l.opened) {
        l.it = fs::directory_iterator();
        retire_rows(l, l.rows);
    }
}

// One frame's share of the read; the rows are replaced when it ends.
void continue_read(Listing& l) {
    if (!l.reading) return;
    const std::size_t first = l.pending.size();
    const fs::directory_iterator end;
    std::error_code ec;
    // A folder that fails part-way (removed, a bad entry) keeps what was read.
    for (std::size_t taken = 0; taken < kEntriesPerFrame && !ec && l.it != end; ++taken, l.it.increment(ec)) {
        const fs::directory_entry& e = *l.it;
        // The type the folder reports, or the status behind a link (or of an
        // entry of unknown type); an entry whose status cannot be read goes.
        std::error_code tec;
        const bool is_folder = e.is_directory(tec);
        if (tec) continue;
        if (!is_folder && l.kind == PickerKind::folder) continue;
        // The name is the text after the last '/' the iterator joined in.
        const std::string& full = e.path().native();
        std::string key = lower_ascii(full.substr(full.rfind('/') + 1));
        if (!is_folder && (!lowered_name_matches(key, l.lowered_patterns) || !e.exists(tec) || tec)) continue;
        PickerEntry row;
        row.path = e.path();
        row.is_folder = is_folder;
        row.sort_key = std::move(key);
        l.pending.push_back(std::move(row));
    }
    const auto middle = l.pending.begin() + static_cast<std::ptrdiff_t>(first);
    std::sort(middle, l.pending.end(), folder_then_key_less);
    std::inplace_merge(l.pending.begin(), middle, l.pending.end(), folder_then_key_less);
    if (!ec && l.it != end) return;
    l.it = fs::directory_iterator();
    l.reading = false;
    l.rows.swap(l.pending);
    retire_rows(l, l.pending);
}

const Listing& current_listing() {
    const BuiltinPickerState& s = builtin_picker;
    const auto now = std::chrono::steady_clock::now();
    const bool other = !g_listing.valid || g_listing.folder != s.folder_text || g_listing.kind != s.kind ||
                       g_listing.patterns != s.patterns;
    bool read = other;
    if (!read && !g_listing.reading && now - g_listing.checked_at >= std::chrono::seconds(1)) {
        g_listing.checked_at = now;
        fs::file_time_type stamp;
        const bool ok = folder_stamp(g_listing.folder, stamp);
        read = ok != g_listing.stamp_ok || (ok && stamp != g_listing.stamp);
    }
    if (read) {
        g_listing.valid = true;
        g_listing.folder = s.folder_text;
        g_listing.kind = s.kind;
        g_listing.patterns = s.patterns;
        g_listing.checked_at = now;
        g_listing.stamp_ok = folder_stamp(g_listing.folder, g_listing.stamp);
        // Another folder's rows never stand for this one while it is read.
        if (other) retire_rows(g_listing, g_listing.rows);
        start_read(g_listing);
    }
    continue_read(g_listing);
    free_retired(g_listing);
    return g_listing;
}

bool names_folder(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(fs::path(path), ec);
}

void set_message(const char* text) { copy_text_utf8(builtin_picker.message, sizeof builtin_picker.message, text); }

void set_folder(const std::string& folder) {
    copy_text_utf8(builtin_picker.folder_text, sizeof builtin_picker.folder_text, folder.c_str());
    builtin_picker.file_text[0] = '\0';
    builtin_picker.message[0] = '\0';
    builtin_picker.overwrite_armed = false;
}

void finish_with(const std::string& path, bool close_popup) {
    if (close_popup) ImGui::CloseCurrentPopup();
    finish_builtin_picker(path.c_str());
}

// True when the browser finished.
bool confirm(bool close_popup) {
    BuiltinPickerState& s = builtin_picker;
    const std::string folder = s.folder_text;
    std::error_code ec;
    switch (s.kind) {
        case PickerKind::folder:
            if (names_folder(folder)) {
                finish_with(folder, close_popup);
                return true;
            }
            set_message("Open an existing folder first.");
            return false;
        case PickerKind::open_file: {
            // A typed name means a file in the folder shown.
            const fs::path typed(s.file_text);
            const fs::path chosen = (typed.empty() || typed.is_absolute()) ? typed : fs::path(folder) / typed;
            if (!typed.empty() && fs::is_regular_file(chosen, ec) && picker_name_matches(chosen)) {
                finish_with(chosen.string(), close_popup);
                return true;
            }
            if (!s.description.empty()) {
                char text[sizeof s.message];
                std::snprintf(text, sizeof text, "Select an existing file matching: %s", s.description.c_str());
                set_message(text);
            } else {
                set_message("Select an existing file of the right type.");
            }
            return false;
        }
        case PickerKind::save_file: {
            const fs::path typed(s.file_text);
            if (typed.empty() || !typed.has_filename()) {
                set_message("Type a file name to save as.");
                return false;
            }
            const fs::path joined = typed.is_absolute() ? typed : fs::path(folder) / typed;
            fs::path parent = joined.parent_path();
            if (parent.empty()) parent = folder;
            if (!fs::is_directory(parent, ec)) {
                set_message("That folder does not exist.");
                return false;
            }
            ec.clear();
            const fs::file_status target = fs::status(joined, ec);
            if (ec || !fs::exists(target) || s.overwrite_armed) {
                finish_with(joined.string(), close_popup);
                return true;
            }
            s.overwrite_armed = true;
            set_message("That file already exists. Press Overwrite to replace it.");
            return false;
        }
    }
    set_message("Open an existing folder first.");
    return false;
}

ImVec4 colour_of(const void* field) {
    ImVec4 c;
    std::memcpy(&c, field, sizeof c);
    return c;
}

}  // namespace

bool picker_name_matches(const fs::path& path) {
    std::vector<std::string> patterns;
    for (const std::string& p : builtin_picker.patterns) patterns.push_back(lower_ascii(p));
    return lowered_name_matches(lower_ascii(path.filename().string()), patterns);
}

bool picker_entry_less(const PickerEntry& a, const PickerEntry& b) {
    if (a.is_folder != b.is_folder) return a.is_folder;
    return key_less(lower_ascii(a.path.filename().string()), lower_ascii(b.path.filename().string()));
}

const std::vector<PickerEntry>& builtin_picker_listing() { return g_listing.rows; }
std::uint64_t builtin_picker_listing_reads() { return g_listing.reads; }
bool builtin_picker_listing_reading() { return g_listing.reading; }
void builtin_picker_forget_listing() {
    g_listing.valid = false;
    g_listing.reading = false;
    g_listing.it = fs::directory_iterator();
}

void draw_builtin_picker(const LauncherTheme& theme, bool close_popup_on_finish) {
    BuiltinPickerState& s = builtin_picker;
    if (!s.open) return;

    ImGui::TextColored(colour_of(&theme.accent), "%s", s.title);
    ImGui::TextColored(colour_of(&theme.text_dim), "%s", "Built-in browser (no desktop file-picker service required)");
    if (!s.description.empty()) ImGui::TextColored(colour_of(&theme.text_dim), "Showing: %s", s.description.c_str());
    ImGui::Dummy(ImVec2(0, 6));

    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Folder");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(500);
    if (ImGui::InputText("##builtin_picker_directory", s.folder_text, sizeof s.folder_text,
                         ImGuiInputTextFlags_EnterReturnsTrue)) {
        if (names_folder(s.folder_text)) s.message[0] = '\0';
        else set_message("That folder does not exist or cannot be opened.");
    }

    if (ImGui::Button("Up", ImVec2(82, 30))) {
        std::string folder = s.folder_text;
        // "a/b/" means "a/b": its parent is "a".
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        const std::string parent = fs::path(folder).parent_path().string();
        if (!parent.empty()) set_folder(parent);
    }
    ImGui::SameLine();
    if (ImGui::Button("Home", ImVec2(82, 30))) {
        if (const char* home = runtime_env::text("HOME")) set_folder(home);
    }

    const Listing& listing = current_listing();
    if (!listing.opened && s.message[0] == '\0') set_message("Unable to open this folder.");

    std::string clicked_folder;
    std::string clicked_file;
    if (ImGui::BeginChild("##builtin_picker_entries", ImVec2(0, 300), true)) {
        if (listing.reading && listing.rows.empty()) {
            ImGui::TextColored(colour_of(&theme.text_dim), "Reading the folder... (%zu entries so far)",
                               listing.pending.size());
        }
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(listing.rows.size()));
        std::string label;
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const PickerEntry& row = listing.rows[static_cast<std::size_t>(i)];
                const std::string full = row.path.string();
                label.assign(row.is_folder ? "[Folder] " : "");
                label += row.path.filename().string();
                label += "##";
                label += full;
                const bool selected = !row.is_folder && full == s.file_text;
                if (ImGui::Selectable(label.c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick)) {
                    (row.is_folder ? clicked_folder : clicked_file) = full;
                }
            }
        }
    }
    ImGui::EndChild();
    // Acted on after the listing so the rows stay valid while drawn.
    if (!clicked_folder.empty()) set_folder(clicked_folder);
    if (!clicked_file.empty()) {
        copy_text_utf8(s.file_text, sizeof s.file_text, clicked_file.c_str());
        s.message[0] = '\0';
        // Another file is another question: "Overwrite" must be asked again.
        s.overwrite_armed = false;
    }

    bool confirm_by_key = false;
    if (s.kind == PickerKind::open_file || s.kind == PickerKind::save_file) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(s.kind == PickerKind::save_file ? "Save as" : "File");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(-1);
        if (s.focus_file_field) {
            ImGui::SetKeyboardFocusHere();
            s.focus_file_field = false;
        }
        // A preset path is selected when the field takes the keyboard, so a
        // typed name replaces it.
        if (ImGui::InputText("##builtin_picker_selected", s.file_text, sizeof s.file_text,
                             ImGuiInputTextFlags_AutoSelectAll))
            s.overwrite_armed = false;
        // Return in the file field confirms, as the button does.
        confirm_by_key = ImGui::IsItemDeactivated() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false);
    }

    if (s.message[0] != '\0') ImGui::TextColored(colour_of(&theme.warn), "%s", s.message);
    ImGui::Dummy(ImVec2(0, 6));

    const char* confirm_label = "Use selected file";
    if (s.kind == PickerKind::folder) confirm_label = "Use this folder";
    else if (s.kind == PickerKind::save_file) confirm_label = s.overwrite_armed ? "Overwrite" : "Save here";
    if (ImGui::Button(confirm_label, ImVec2(180, 34)) || confirm_by_key) {
        if (confirm(close_popup_on_finish)) return;
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(110, 34))) {
        if (close_popup_on_finish) ImGui::CloseCurrentPopup();
        finish_builtin_picker(nullptr);
    }
}

}  // namespace corvantel
