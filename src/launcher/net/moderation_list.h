#pragma once
// The moderation list: lobby accounts whose chat the user hides (ignored) or
// whom the user refuses to meet (blocked), kept in moderation.ini in the
// launcher's folder. Ids are opaque account ids compared byte for byte;
// labels are display names kept only so the file reads well. Main thread only.
#include <cstddef>
#include <cstdint>

namespace corvantel {

inline constexpr int kModerationIgnored = 1;
inline constexpr int kModerationBlocked = 2;
inline constexpr int kModerationCapacity = 512;

struct ModerationEntry {
    char id[40];
    char label[64];
    std::int32_t state;
};

struct ModerationList {
    char path[1024];
    std::int32_t loaded;
    std::int32_t count;
    ModerationEntry entries[kModerationCapacity];
};

extern ModerationList g_moderation_list;

// Starts again from an empty list and reads "<directory>/moderation.ini"
// (null or empty: "."). A missing file gives the empty list.
void moderation_list_load(const char* directory);

// 0 after replacing the file whole (a crash keeps the old or the new one);
// -1 before the first load or when it cannot be written.
int moderation_list_save();

std::int32_t moderation_state(const char* id);
int moderation_is_listed(const char* id);
int moderation_is_blocked(const char* id);

// Adds, updates (state non-zero) or removes (state 0) the entry and rewrites
// the file. Control characters are dropped from the id and the label; an id
// that is empty then, or holds '=', or begins with '[', '#' or ';', is refused.
void moderation_set(const char* id, const char* label, std::int32_t state);

std::int32_t moderation_count();

// 1 after copying entry `index`; a null buffer or size 0 skips that copy.
int moderation_entry(std::int32_t index, char* id, std::size_t id_size, char* label, std::size_t label_size,
                     std::int32_t* state);

// The blocked ids joined by ';', as many whole ids as fit; the result is the
// length of the complete joined text either way.
std::size_t moderation_blocked_ids(char* buffer, std::size_t size);

// In place: leading blanks and tabs, trailing blanks, tabs, CR and LF.
void moderation_trim(char* text);

}  // namespace corvantel
