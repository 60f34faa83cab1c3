// The usage text: one line for every option the program takes. The names
// are the parser's; a test holds the two lists together.
#include <algorithm>
#include <string>

#include "host/config/command_line.h"

namespace corvantel {
namespace {

// One row of the usage table: the option as it is typed, and the explanation printed beside it.
// Both pointers refer to string literals, so a row owns nothing and copying it is cheap.
struct HelpLine {
    const char* usage;
    const char* text;
};

// Rows are printed in this order, and their alignment is worked out at run time, so a row can be
// added anywhere without touching the spacing of the others. The ranges and defaults quoted here
// are only text: nothing in this table enforces them, so a change to a limit elsewhere has to be
// repeated here by hand.
const HelpLine kHelpLines[] = {
    {"game.toml", "the game's settings file (default: game.toml)"},
    {"--config <path>", "the same as a bare game.toml path"},
    {"--rom <path>", "the cartridge image"},
    {"--bios <path>", "the BIOS image"},
    {"--rom-sha1 <hex>", "the cartridge image's expected SHA-1"},
    {"--bios-sha1 <hex>", "the BIOS image's expected SHA-1"},
    {"--rom-crc32 <hex>", "the cartridge image's expected CRC-32"},
    {"--save <path>", "the battery save file (default: beside the cartridge image)"},
    {"--save-path <path>", "the same as --save"},
    {"--state-dir <path>", "the folder of the state slots and the suspend state"},
    {"--window", "play in a window (the default with a display)"},
    {"--no-window", "run headless, without a window"},
    {"--scale <1..8>", "window scale in native-size steps (default 3)"},
    {"--fullscreen", "start in borderless fullscreen"},
    {"--fullscreen=<0|1|2>", "start windowed (0), borderless (1) or exclusive (2) fullscreen"},
    {"--screen <name>", "LCD colour model: raw, unlit, frontlit, backlit or classic"},
    {"--linear-filter <0|1>", "smooth the scaled picture"},
    {"--sharp-filter <0|1>", "sharp integer pre-scale before the smoothing"},
    {"--affine-filter <0|1>", "smooth rotated and scaled backgrounds"},
    {"--internal-resolution <1..64>", "render at this multiple of the native resolution"},
    {"--view-width <240..>", "view width in pixels: 240 faithful, 288 extended, 384 and 480 for testing"},
    {"--widescreen <N>", "a view N pixels wider on each side (240 + 2N)"},
    {"--resize-view", "the view follows the window's aspect ratio"},
    {"--no-resize-view", "a fixed view whatever the window's aspect ratio"},
    {"--view-density", "size the view by the display's pixel density"},
    {"--touch-emulation", "the mouse acts as a finger on the on-screen pad"},
    {"--gyro-sensitivity <0.25..4>", "motion steering sensitivity"},
    {"--volume <0..100>", "volume in percent"},
    {"--uncapped", "run as fast as the machine can, without frame pacing"},
    {"--frames <N>", "stop after N frames"},
    {"--steps <N>", "stop after N execution steps"},
    {"--quiet", "fewer start-up lines"},
    {"--dump-bmp <path>", "write the last frame as a BMP picture"},
    {"--dump-png <path>", "write the last frame as a PNG picture"},
    {"--dump-state <path>", "write the machine state at the end"},
    {"--load-state <path>", "start from a saved machine state"},
    {"--replay-diagnostic <path>", "play a recorded session back and compare it frame by frame"},
    {"--tcp <port>", "serve the debug protocol on 127.0.0.1:<port> (0: any free port)"},
    {"--tcp-observe <port>", "serve read-only observation requests on 127.0.0.1:<port>"},
    {"--bios-hle", "run the BIOS calls natively instead of the BIOS image"},
    {"--no-bios-hle", "run the BIOS image's own code"},
    {"--bios-hle-keep-intro", "with --bios-hle, keep the start-up logo"},
    {"--bios-skip-intro", "start at the cartridge, skipping the BIOS logo"},
    {"--no-bios-skip-intro", "show the BIOS logo"},
    {"--launcher", "show the launcher first"},
    {"--no-launcher", "start the game directly"},
    {"--help, -h", "this text"},
};

}  // namespace

std::string command_line_help() {
    std::string out = "usage: OrrivaneQuenlo [options] [game.toml]\n";
    // The widest usage has to be known before the first row is printed, which is why the table is
    // walked twice. At present it is "--internal-resolution <1..64>" with 29 characters.
    std::size_t width = 0;
    for (const HelpLine& line : kHelpLines) width = std::max(width, std::string(line.usage).size());
    for (const HelpLine& line : kHelpLines) {
        std::string usage = line.usage;
        // Since width is the maximum over the same table, resize can only append spaces here and
        // never cuts a usage short. "--rom <path>" has 12 characters and gets 17 spaces.
        usage.resize(width, ' ');
        // Two spaces before and two after the padded usage put each explanation 33 characters into
        // its line (2 + 29 + 2).
        out += "  " + usage + "  " + line.text + "\n";
    }
    out += "The BIOS and cartridge images must match the SHA-1 identities in game.toml.\n";
    return out;
}

}  // namespace corvantel
