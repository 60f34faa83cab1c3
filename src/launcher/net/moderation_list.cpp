/*
 * Keeps the player's ignored and blocked accounts in one global list, mirrored in moderation.ini.
 * Loading replaces the list and remembers the folder, and it has to come before a save, which
 * otherwise refuses. moderation_set cleans its input, changes the list and writes the whole file
 * again, while the queries read memory only. State 0 means not listed, both as a query's answer
 * and as the request to remove an entry.
 */
#include "launcher/net/moderation_list.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/folder_write.h"

namespace corvantel {

ModerationList g_moderation_list;

namespace {

constexpr std::size_t kLineLimit = 511;
// Longer ids are treated differently by source: a line in the file is skipped, while
// moderation_set cuts the id to 39 bytes before looking it up.
constexpr std::size_t kIdLimit = 39;
constexpr std::size_t kLabelLimit = 63;

// The folder the path was built from; the save writes the file below it.
std::string g_moderation_folder;

const char* const kHeader =
    "# Players you have chosen not to hear from, or not to meet.\n"
    "#\n"
    "# The key on the left is an opaque account id from the lobby server.\n"
    "# The name on the right is only a LABEL, so this file is readable --\n"
    "# it is never matched on, and it is whatever the player was last\n"
    "# called. Renaming does not escape this list, and nobody inherits an\n"
    "# entry by taking a name.\n"
    "#\n"
    "#   [ignored]  their chat is hidden\n"
    "#   [blocked]  hidden everywhere, and the matchmaker is asked not to\n"
    "#              pair you\n"
    "#\n"
    "# Written by the launcher; safe to edit by hand while it is closed.\n";

// out_size must be at least 1, as the subtraction would wrap at 0. With a 64-byte buffer, a text
// of 70 bytes keeps its first 63.
void copy_cut(char* out, std::size_t out_size, const std::string& text) {
    const std::size_t n = text.size() < out_size - 1 ? text.size() : out_size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// A name or id must stay on its own line of the file: no byte below 0x20
// and no DEL survives.
std::string without_controls(const char* text) {
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        // Through unsigned char, bytes from 0x80 up pass the test, so UTF-8 names survive; as
        // negative char values they would be dropped.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != 0x7F) out += *p;
    }
    return out;
}

std::string trimmed(std::string text) {
    std::size_t begin = 0;
    while (begin < text.size() && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
    std::size_t end = text.size();
    while (end > begin &&
           (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r' || text[end - 1] == '\n'))
        --end;
    return text.substr(begin, end - begin);
}

// An id that would read back as something else (a section, a comment, a
// key with another value) never enters the list.
bool id_fits_file(const std::string& id) {
    if (id.empty()) return false;
    if (id.front() == '[' || id.front() == '#' || id.front() == ';') return false;
    return id.find('=') == std::string::npos;
}

// Ids match exactly, including case, and the first match wins. The result is an index, or -1 for a
// null, empty or unknown id.
int find_entry(const char* id) {
    if (id == nullptr || id[0] == '\0') return -1;
    for (int i = 0; i < g_moderation_list.count; ++i) {
        if (std::strcmp(g_moderation_list.entries[i].id, id) == 0) return i;
    }
    return -1;
}

// The heading is written only with the first matching entry, so an empty group leaves no trace. A
// blocked entry gives "[blocked]" followed by "id = label".
void append_group(std::string& out, const char* name, std::int32_t state) {
    bool opened = false;
    for (int i = 0; i < g_moderation_list.count; ++i) {
        const ModerationEntry& e = g_moderation_list.entries[i];
        if (e.state != state) continue;
        if (!opened) {
            out += std::string("\n[") + name + "]\n";
            opened = true;
        }
        out += std::string(e.id) + " = " + e.label + "\n";
    }
}

}  // namespace

void moderation_trim(char* text) {
    if (text == nullptr) return;
    const std::string t = trimmed(text);
    // Trimming never lengthens the text, so the result and its terminator fit in the caller's
    // buffer.
    std::memmove(text, t.c_str(), t.size() + 1);
}

void moderation_list_load(const char* directory) {
    ModerationList& list = g_moderation_list;
    list.count = 0;
    // Set before the file is opened: with no file yet the list is empty but loaded, and the first
    // save can create it.
    list.loaded = 1;
    g_moderation_folder = (directory == nullptr || directory[0] == '\0') ? "." : directory;
    std::snprintf(list.path, sizeof list.path, "%s/moderation.ini", g_moderation_folder.c_str());
    std::FILE* file = std::fopen(list.path, "rb");
    if (file == nullptr) return;
    std::int32_t section = 0;
    char line[kLineLimit + 1];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        const std::string text = trimmed(without_controls(line));
        if (text.empty() || text[0] == '#' || text[0] == ';') continue;
        if (text[0] == '[') {
            // An unknown heading sets 0, so its lines are skipped like those before the first
            // heading.
            section = text == "[ignored]" ? kModerationIgnored : text == "[blocked]" ? kModerationBlocked : 0;
            continue;
        }
        if (section == 0) continue;
        if (list.count >= kModerationCapacity) break;
        const std::size_t equals = text.find('=');
        // The first equals sign splits the line, so "k1 = A=B" gives id "k1" and label "A=B".
        // Without one, the whole line is the id and the label is empty.
        const std::string id = trimmed(text.substr(0, equals));
        const std::string label = equals == std::string::npos ? std::string() : trimmed(text.substr(equals + 1));
        if (id.empty() || id.size() > kIdLimit) continue;
        ModerationEntry& e = list.entries[list.count++];
        std::memset(&e, 0, sizeof e);
        copy_cut(e.id, sizeof e.id, id);
        copy_cut(e.label, sizeof e.label, label);
        e.state = section;
    }
    std::fclose(file);
}

int moderation_list_save() {
    // Without this, a save before loading would replace the file on disk with a list that never
    // held its entries.
    if (!g_moderation_list.loaded) return -1;
    std::string text = kHeader;
    if (g_moderation_list.count > 0) {
        append_group(text, "ignored", kModerationIgnored);
        append_group(text, "blocked", kModerationBlocked);
    }
    // Through a temporary file renamed over the old one, so a crash keeps a
    // whole list.
    const platform::WriteStatus status =
        platform::write_file_below(g_moderation_folder, "moderation.ini", text.data(), text.size(),
                                   platform::kDefaultFileMode, platform::FolderReplace::any);
    return status == platform::WriteStatus::ok ? 0 : -1;
}

std::int32_t moderation_state(const char* id) {
    const int i = find_entry(id);
    return i < 0 ? 0 : g_moderation_list.entries[i].state;
}

int moderation_is_listed(const char* id) { return moderation_state(id) != 0 ? 1 : 0; }

int moderation_is_blocked(const char* id) { return moderation_state(id) == kModerationBlocked ? 1 : 0; }

void moderation_set(const char* id, const char* label, std::int32_t state) {
    if (id == nullptr || id[0] == '\0') return;
    // The id is cleaned before the lookup, so it is compared in the same form in which it is
    // stored.
    std::string clean_id = trimmed(without_controls(id));
    if (clean_id.size() > kIdLimit) clean_id.resize(kIdLimit);
    if (!id_fits_file(clean_id)) return;
    const std::string clean_label = label ? trimmed(without_controls(label)) : std::string();
    ModerationList& list = g_moderation_list;
    const int i = find_entry(clean_id.c_str());
    if (i >= 0) {
        if (state == 0) {
            // The last entry fills the gap, so removal does not keep the order and an index held
            // from before may now name another entry.
            list.entries[i] = list.entries[list.count - 1];
            --list.count;
        } else {
            // An empty label keeps the old one, so a change of state alone does not lose the name.
            if (!clean_label.empty()) copy_cut(list.entries[i].label, sizeof list.entries[i].label, clean_label);
            list.entries[i].state = state;
        }
        moderation_list_save();
        return;
    }
    // Removing an id that is not listed does nothing, and a full list takes no new entry; neither
    // case writes the file.
    if (state == 0 || list.count >= kModerationCapacity) return;
    ModerationEntry& e = list.entries[list.count++];
    std::memset(&e, 0, sizeof e);
    copy_cut(e.id, sizeof e.id, clean_id);
    copy_cut(e.label, sizeof e.label, clean_label);
    e.state = state;
    moderation_list_save();
}

std::int32_t moderation_count() { return g_moderation_list.count; }

// Returns 0 for an index out of range and leaves the outputs untouched. Null outputs are skipped,
// and texts too long for their buffer are cut and terminated.
int moderation_entry(std::int32_t index, char* id, std::size_t id_size, char* label, std::size_t label_size,
                     std::int32_t* state) {
    if (index < 0 || index >= g_moderation_list.count) return 0;
    const ModerationEntry& e = g_moderation_list.entries[index];
    if (id != nullptr && id_size > 0) std::snprintf(id, id_size, "%s", e.id);
    if (label != nullptr && label_size > 0) std::snprintf(label, label_size, "%s", e.label);
    if (state != nullptr) *state = e.state;
    return 1;
}

// Joins the blocked ids with semicolons and returns the length of the full text without its
// terminator, even when the buffer is null or too small. A caller can therefore measure first and
// then pass a buffer one byte larger than the result.
std::size_t moderation_blocked_ids(char* buffer, std::size_t size) {
    const bool writing = buffer != nullptr && size > 0;
    if (writing) buffer[0] = '\0';
    std::size_t total = 0;
    std::size_t written = 0;
    bool fits = true;
    for (int i = 0; i < g_moderation_list.count; ++i) {
        const ModerationEntry& e = g_moderation_list.entries[i];
        if (e.state != kModerationBlocked) continue;
        const std::size_t separator = total > 0 ? 1 : 0;
        const std::size_t n = std::strlen(e.id);
        total += separator + n;
        if (!writing || !fits) continue;
        const std::size_t need = (written > 0 ? 1 : 0) + n;
        if (written + need + 1 > size) {
            // Once an id does not fit, later ones are only counted, so the buffer holds whole ids
            // from the start of the list. With "abc", "de" and "f" and 6 bytes, "de" would need 3
            // + 3 + 1 = 7, so the buffer keeps "abc"; "f" is left out although it would fit, and
            // the result is 8.
            fits = false;
            continue;
        }
        if (written > 0) buffer[written++] = ';';
        std::memcpy(buffer + written, e.id, n);
        written += n;
        buffer[written] = '\0';
    }
    return total;
}

}  // namespace corvantel
