/*
 * Builds the console table at compile time and looks rows up by id or by console name. Each make
 * function starts from row(), which fills in the shared defaults, and then overrides what is
 * special to its console. The rows hold pointers to the constant arrays above them, so a returned
 * profile stays valid for the whole run and must not be freed. Panel lists end in a null pointer,
 * while patterns, screen models, buttons and pad types carry a separate count.
 */
#include "launcher/profiles/console_profiles.h"

#include <cstring>

#include "launcher/records/launcher_files.h"

namespace corvantel {

// Four entries, matching the count that display_checks falls back to when a profile brings no
// screen models; the two have to change together.
const char* const kDefaultScreenModels[4] = {"Raw", "CRT", "Composite", "Trinitron"};
// Default keys by button position, made for the order of kTwelveButtons: position 4 (A) shows "X"
// and position 10 (Start) shows "Enter". Positions from 12 up have no entry here.
const char* const kDefaultButtonNames[12] = {"Up", "Down", "Left", "Right", "X",     "Z",
                                             "S",  "A",    "D",    "C",     "Enter", "RShift"};

namespace {

// In this and the other button lists the number equals the position in the list, so an insertion
// means renumbering what follows.
constexpr ConsoleButton kTwelveButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2},   {"Right", 3},
                                            {"A", 4},  {"B", 5},    {"X", 6},      {"Y", 7},
                                            {"L", 8},  {"R", 9},    {"Start", 10}, {"Select", 11}};
// Also used by the NES row, whose pad has the same eight buttons.
constexpr ConsoleButton kGameBoyButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2},  {"Right", 3},
                                             {"A", 4},  {"B", 5},    {"Start", 6}, {"Select", 7}};
// The first eight entries are the buttons of a 3-button pad and the last four are those a 6-button
// pad adds. kGenesisPadTypes depends on this split.
constexpr ConsoleButton kGenesisButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3},
                                             {"A", 4},  {"B", 5},    {"C", 6},    {"Start", 7},
                                             {"X", 8},  {"Y", 9},    {"Z", 10},   {"Mode", 11}};
// Digital buttons come first and the four stick directions last. The binding page shows them in
// the order of kN64Grid instead.
constexpr ConsoleButton kN64Buttons[] = {{"A", 0},           {"B", 1},           {"Z", 2},          {"Start", 3},
                                         {"D-Pad Up", 4},    {"D-Pad Down", 5},  {"D-Pad Left", 6}, {"D-Pad Right", 7},
                                         {"L", 8},           {"R", 9},           {"C-Up", 10},      {"C-Down", 11},
                                         {"C-Left", 12},     {"C-Right", 13},    {"Stick Up", 14},  {"Stick Down", 15},
                                         {"Stick Left", 16}, {"Stick Right", 17}};
// Ten buttons in the order of the launcher's controller page.
constexpr ConsoleButton kGbaButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},
                                         {"B", 5},  {"L", 6},    {"R", 7},    {"Start", 8}, {"Select", 9}};
// Sixteen buttons followed by eight stick directions. With 24 entries this is the longest list,
// and initial_labels limits its label count to the same number.
constexpr ConsoleButton kPsxButtons[] = {{"Up", 0},
                                         {"Down", 1},
                                         {"Left", 2},
                                         {"Right", 3},
                                         {"Triangle", 4},
                                         {"Circle", 5},
                                         {"Cross", 6},
                                         {"Square", 7},
                                         {"L1", 8},
                                         {"L2", 9},
                                         {"R1", 10},
                                         {"R2", 11},
                                         {"L3", 12},
                                         {"R3", 13},
                                         {"Start", 14},
                                         {"Select", 15},
                                         {"L-Stick Up", 16},
                                         {"L-Stick Down", 17},
                                         {"L-Stick Left", 18},
                                         {"L-Stick Right", 19},
                                         {"R-Stick Up", 20},
                                         {"R-Stick Down", 21},
                                         {"R-Stick Left", 22},
                                         {"R-Stick Right", 23}};

// The last value is how many leading entries of kGenesisButtons the pad has: 8 ends at Start, 12
// takes in X, Y, Z and Mode.
constexpr ConsolePadType kGenesisPadTypes[] = {{0, "3-Button", 8}, {1, "6-Button", 12}};

// Each number is an index into kN64Buttons, and each index from 0 to 17 appears once. The grid
// opens with the D-pad (4 to 7), then A, B, Z and Start (0 to 3). The 18 cells match the 3 by 6
// set in make_n64.
constexpr std::int32_t kN64Grid[18] = {4, 5, 6, 7, 0, 1, 2, 3, 14, 15, 16, 17, 10, 11, 12, 13, 8, 9};
// The grid keeps the button order as it is; 12 cells match the 3 by 4 set in make_snes.
constexpr std::int32_t kSnesGrid[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// The closing nullptr is the only end marker of these panel lists, since the profile stores no
// count for them.
constexpr const char* kDashboard[] = {"game", "controller", nullptr};
constexpr const char* kDashboardNds[] = {"game", "controller", "identity", nullptr};
constexpr const char* kDashboardN64[] = {"game", "controller", "tpak", nullptr};
constexpr const char* kDashboardPsx[] = {"game", "controller", "save", nullptr};
constexpr const char* kControllerPanels[] = {"controller_config", nullptr};

// The lists that contain "hotkeys" belong to the rows with a non-zero hotkey mask; a row given one
// needs the other as well.
constexpr const char* kSettingsVideoAudioHotkeys[] = {"video", "audio", "hotkeys", nullptr};
constexpr const char* kSettingsNds[] = {"video", "audio", "input", nullptr};
constexpr const char* kSettingsVideoAudio[] = {"video", "audio", nullptr};
constexpr const char* kSettingsNes[] = {"video", "audio", "system", nullptr};
constexpr const char* kSettingsGba[] = {"video", "audio", "system", "solar", "hotkeys", nullptr};
constexpr const char* kSettingsPsx[] = {"video", "audio", "input", "system", "hotkeys", nullptr};

// A stored screen model is an index into this list, so an entry inserted in the middle would shift
// what existing settings select.
constexpr const char* kGameBoyScreens[] = {"DMG",
                                           "Game Boy Pocket",
                                           "Game Boy Light",
                                           "Black & White",
                                           "Amber (Phosphor)",
                                           "Super Game Boy",
                                           "Super Game Boy (No Border)"};
constexpr const char* kGbaScreens[] = {"Raw", "Unlit", "Frontlit", "Backlit", "Classic"};

constexpr const char* kNdsPatterns[] = {"*.nds", "*.srl"};
constexpr const char* kGameBoyPatterns[] = {"*.gb", "*.gbc", "*.sgb"};
constexpr const char* kGenesisPatterns[] = {"*.bin", "*.md", "*.gen", "*.smd"};
constexpr const char* kNesPatterns[] = {"*.nes"};
constexpr const char* kN64Patterns[] = {"*.z64", "*.n64", "*.v64"};
constexpr const char* kGbaPatterns[] = {"*.gba", "*.agb", "*.bin"};
constexpr const char* kPsxPatterns[] = {"*.cue", "*.bin", "*.car", "*.sbi", "*.chd"};

// Stored as renderer_pair without a count, so it has to keep exactly two entries.
constexpr const char* kNesRenderers[] = {"Accelerated", "Software"};

// Takes the length from the array type, so a count follows its list when entries are added. It
// does not suit the null-terminated panel lists, where it would count the terminator too.
template <typename T, std::size_t N>
constexpr std::int32_t count_of(const T (&)[N]) {
    return static_cast<std::int32_t>(N);
}

// A row with the common defaults; the table below sets what differs.
constexpr ConsoleProfile row(const char* id, const char* name, const ConsoleButton* buttons, std::int32_t count,
                             std::int32_t max_players, std::int32_t binding_columns, std::int32_t save_panel,
                             std::uint32_t hotkey_mask, const char* const* settings_panels) {
    // Value initialisation sets the fields not assigned below to zero or null, so a make function
    // names only what its console has.
    ConsoleProfile p{};
    p.id = id;
    p.display_name = name;
    // The id doubles as the binding code; the vb, smsgg and snes rows set it back to null.
    p.binding_code = id;
    p.media_noun = "ROM";
    p.buttons = buttons;
    p.button_count = count;
    p.max_players = max_players;
    p.binding_columns = binding_columns;
    p.save_panel = save_panel;
    // One card slot unless the row says otherwise; PlayStation sets two.
    p.memcard_slots = 1;
    p.hotkey_mask = hotkey_mask;
    p.dashboard_panels = kDashboard;
    p.settings_panels = settings_panels;
    p.controller_panels = kControllerPanels;
    return p;
}

constexpr ConsoleProfile make_vb() {
    ConsoleProfile p = row("vb", "VIRTUAL BOY", kTwelveButtons, 12, 2, 0, 0, 0x7FF, kSettingsVideoAudioHotkeys);
    p.binding_code = nullptr;
    p.pad_image = "pad.tga";
    return p;
}

constexpr ConsoleProfile make_smsgg() {
    ConsoleProfile p = row("smsgg", "MASTER SYSTEM", kTwelveButtons, 12, 2, 0, 0, 0x7FF, kSettingsVideoAudioHotkeys);
    p.binding_code = nullptr;
    p.pad_image = "pad.tga";
    return p;
}

constexpr ConsoleProfile make_nds() {
    ConsoleProfile p = row("nds", "NINTENDO DS", kTwelveButtons, 12, 1, 0, 0, 0, kSettingsNds);
    p.dashboard_panels = kDashboardNds;
    p.file_patterns = kNdsPatterns;
    p.file_pattern_count = count_of(kNdsPatterns);
    p.fixed_sample_rate = 1;
    p.brand_image = "brand_nds.tga";
    return p;
}

constexpr ConsoleProfile make_game_boy(const char* id, const char* name) {
    // The two Game Boy rows differ only in id and display name; a change here reaches both.
    ConsoleProfile p = row(id, name, kGameBoyButtons, 8, 1, 2, 1, 0, kSettingsVideoAudio);
    p.screen_models = kGameBoyScreens;
    p.screen_model_count = count_of(kGameBoyScreens);
    p.file_patterns = kGameBoyPatterns;
    p.file_pattern_count = count_of(kGameBoyPatterns);
    return p;
}

constexpr ConsoleProfile make_genesis() {
    ConsoleProfile p = row("genesis", "SEGA GENESIS", kGenesisButtons, 12, 4, 1, 1, 0, kSettingsVideoAudio);
    p.reserved_flag = 1;
    // With its own pad types, controller_types checks the stored type against these ids and falls
    // back to the first, the 3-button pad.
    p.pad_types = kGenesisPadTypes;
    p.pad_type_count = count_of(kGenesisPadTypes);
    p.pad_bindings = 1;
    // Makes display_checks keep widescreen_cells between 1 and 16, with 8 in place of 0.
    p.has_cells = 1;
    p.file_patterns = kGenesisPatterns;
    p.file_pattern_count = count_of(kGenesisPatterns);
    return p;
}

constexpr ConsoleProfile make_nes() {
    ConsoleProfile p = row("nes", "NINTENDO ENTERTAINMENT SYSTEM", kGameBoyButtons, 8, 4, 0, 1, 0, kSettingsNes);
    p.renderer_pair = kNesRenderers;
    p.fixed_sample_rate = 1;
    p.file_patterns = kNesPatterns;
    p.file_pattern_count = count_of(kNesPatterns);
    return p;
}

constexpr ConsoleProfile make_n64() {
    ConsoleProfile p = row("n64", "NINTENDO 64", kN64Buttons, 18, 4, 1, 1, 0, kSettingsVideoAudio);
    p.has_paks = 1;
    p.dashboard_panels = kDashboardN64;
    p.pad_bindings = 1;
    p.binding_grid = kN64Grid;
    // Columns times rows has to equal the length of the binding grid, here 3 * 6 = 18.
    p.grid_columns = 3;
    p.grid_rows = 6;
    p.wordmark_image = "wordmark_n64.tga";
    p.file_patterns = kN64Patterns;
    p.file_pattern_count = count_of(kN64Patterns);
    return p;
}

constexpr ConsoleProfile make_gba() {
    ConsoleProfile p = row("gba", "GAME BOY ADVANCE", kGbaButtons, 10, 1, 0, 1, 0x3F5, kSettingsGba);
    p.pad_image = "pad_gba.tga";
    p.screen_models = kGbaScreens;
    p.screen_model_count = count_of(kGbaScreens);
    p.file_patterns = kGbaPatterns;
    p.file_pattern_count = count_of(kGbaPatterns);
    p.file_filter = "Game Boy Advance ROM (.gba)";
    return p;
}

constexpr ConsoleProfile make_psx() {
    // Eight players is the highest limit in the table; launcher_model_init lowers the port's own
    // player limit to this field.
    ConsoleProfile p = row("psx", "PLAYSTATION", kPsxButtons, 24, 8, 2, 2, 0x2C391, kSettingsPsx);
    p.media_noun = "Disc";
    p.reserved_flag = 1;
    p.disc_based = 1;
    p.memcard_slots = 2;
    p.pad_image_analog = "pad_analog.tga";
    p.pad_image_digital = "pad_digital.tga";
    p.dashboard_panels = kDashboardPsx;
    p.file_patterns = kPsxPatterns;
    p.file_pattern_count = count_of(kPsxPatterns);
    return p;
}

constexpr ConsoleProfile make_snes() {
    ConsoleProfile p = row("snes", "SUPER NINTENDO", kTwelveButtons, 12, 2, 1, 1, 0xC7FF, kSettingsVideoAudioHotkeys);
    p.binding_code = nullptr;
    p.pad_bindings = 1;
    p.binding_grid = kSnesGrid;
    p.grid_columns = 3;
    p.grid_rows = 4;
    return p;
}

// The array size is fixed by kConsoleProfileCount. One row too many does not compile, but one too
// few would leave a zeroed row whose null id breaks the strcmp in console_profile_by_id.
constexpr ConsoleProfile kProfiles[kConsoleProfileCount] = {make_vb(),
                                                            make_smsgg(),
                                                            make_nds(),
                                                            make_game_boy("gbc", "GAME BOY COLOR"),
                                                            make_game_boy("gb", "GAME BOY"),
                                                            make_genesis(),
                                                            make_nes(),
                                                            make_n64(),
                                                            make_gba(),
                                                            make_psx(),
                                                            make_snes()};

// Has to name the position of make_snes() in kProfiles; a row inserted before it moves the default
// to another console unless this number follows.
constexpr int kSnesRow = 10;

}  // namespace

const ConsoleProfile* console_profile_table() { return kProfiles; }

const ConsoleProfile* console_profile_by_id(const char* id) {
    if (!id) return nullptr;
    // The comparison is exact, so "SNES" finds nothing. Each row gets its id from row(), so p.id
    // is not null.
    for (const ConsoleProfile& p : kProfiles)
        if (std::strcmp(p.id, id) == 0) return &p;
    return nullptr;
}

const ConsoleProfile* console_profile_default() { return &kProfiles[kSnesRow]; }

const ConsoleProfile* console_profile_for_name(const char* name) {
    if (!name || !*name) return nullptr;
    struct Alias {
        const char* name;
        const char* id;
    };
    // Names that match no display name: the Genesis row is called "SEGA GENESIS", so plain
    // "genesis" needs an entry here.
    static constexpr Alias kAliases[] = {
        {"genesis", "genesis"}, {"nintendo", "nes"}, {"FAMICOM", "nes"}, {"FAMICOM DISK SYSTEM", "nes"}};
    // Display names are tried before aliases, so an alias cannot take a name away from a row.
    for (const ConsoleProfile& p : kProfiles)
        if (launcher_name_equals(name, p.display_name)) return &p;
    for (const Alias& a : kAliases)
        if (launcher_name_equals(name, a.name)) return console_profile_by_id(a.id);
    return nullptr;
}

}  // namespace corvantel
