#pragma once
// The desktop's file, save and folder pickers for the launcher window, with
// the type check of the chosen file and the picker self-test.
#include <cstddef>

namespace corvantel {

// 1 when a dialog program is installed and the display can be reached; 0
// sends the window to its built-in browser.
int launcher_native_picker_available();

// Results: 1 chosen, 0 cancelled or refused, -1 without a buffer, and
// kPickerCouldNotRun when no dialog could be shown at all (the window then
// opens its built-in browser). A path longer than the buffer is refused,
// never cut.
inline constexpr int kPickerCouldNotRun = -2;

int launcher_pick_open_file(const char* title, const char* const* patterns, int pattern_count, const char* description,
                            char* out, std::size_t size);
int launcher_pick_open_file_bool(const char* title, const char* const* patterns, int pattern_count,
                                 const char* description, char* out, std::size_t size);
int launcher_pick_save_file(const char* title, const char* const* patterns, int pattern_count, const char* description,
                            char* out, std::size_t size);
int launcher_pick_save_file_bool(const char* title, const char* const* patterns, int pattern_count,
                                 const char* description, char* out, std::size_t size);
int launcher_pick_folder(const char* title, char* out, std::size_t size);
int launcher_pick_folder_bool(const char* title, char* out, std::size_t size);
int launcher_pick_game_file(char* out, std::size_t size);

// True when the file name's extension is allowed by the patterns ("*" and
// "*.*" allow all; "*.ext" compares ignoring ASCII case).
bool launcher_picker_type_allowed(const char* path, const char* const* patterns, int pattern_count);

// 1 after the self-test ran (QUENLO_UI_PICKER_SELFTEST set, not "0" or
// "false"), else 0.
int launcher_picker_selftest();

}  // namespace corvantel
