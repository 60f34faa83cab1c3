// The command table: the request's "cmd" member names the command (bytes
// elsewhere in the line never do); then the execution-control, register,
// video, audio, symbol and session replies.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "diagnostics/debug_server/tcp_debug_server.h"
#include "gba/apu/mp2k_detect.h"
#include "gba/bus/gba_bus.h"
#include "gba/ppu/ppu.h"
#include "platform/text/append_format.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/trace/guest_symbols.h"
#include "runtime/yield/yield.h"

namespace {

// A larger n is refused by run_frames, not shortened, so the client never mistakes a cut run for a
// complete one.
constexpr std::uint64_t kMaxRunFrames = 1'000'000;
constexpr std::uint64_t kDefaultAudioSamples = 4096;
// Unlike the frame limit, this one shortens the request. The count member of the reply tells how
// many samples really came.
constexpr std::uint64_t kMaxAudioSamples = 16384;

// Several rows may share one command, which is how an alias is made: step and step_to_vblank both
// map to step. The lookup takes the first row with an equal name.
struct Row {
    std::string_view name;
    TcpCommand command;
};

// Every name a request's "cmd" may carry, aliases included.
constexpr Row kRows[] = {
    {"ping", TcpCommand::ping},
    {"run_frames", TcpCommand::run_frames},
    {"frame", TcpCommand::frame},
    {"step_inst", TcpCommand::step_inst},
    {"step", TcpCommand::step},
    {"step_to_vblank", TcpCommand::step},
    {"continue", TcpCommand::resume},
    {"resume", TcpCommand::resume},
    {"pause", TcpCommand::pause},
    {"run_status", TcpCommand::run_status},
    {"read_oam", TcpCommand::read_oam},
    {"read_pal", TcpCommand::read_pal},
    {"read_vram", TcpCommand::read_vram},
    {"read_iwram", TcpCommand::read_iwram},
    {"read_rom", TcpCommand::read_rom},
    {"write_mem", TcpCommand::write_mem},
    {"read_ewram", TcpCommand::read_ewram},
    {"read_io", TcpCommand::read_io},
    {"matrix_state", TcpCommand::matrix_state},
    {"m4a_dump", TcpCommand::m4a_dump},
    {"m4a_detect", TcpCommand::m4a_detect},
    {"set_keyinput", TcpCommand::set_keyinput},
    {"set_break_pc", TcpCommand::set_break_pc},
    {"symbol", TcpCommand::symbol},
    {"ppu_state", TcpCommand::ppu_state},
    {"presentation_screenshot", TcpCommand::presentation_screenshot},
    {"screenshot", TcpCommand::screenshot},
    {"audio_samples", TcpCommand::audio_samples},
    {"audio_cap", TcpCommand::audio_cap},
    {"audio_state", TcpCommand::audio_state},
    {"audio_trace", TcpCommand::audio_trace},
    {"runtime_trace", TcpCommand::runtime_trace},
    {"cyc_anchor", TcpCommand::cyc_anchor},
    {"irq_cap", TcpCommand::irq_cap},
    {"mmio_cap", TcpCommand::mmio_cap},
    {"state_hash", TcpCommand::state_hash},
    {"registers", TcpCommand::registers},
    {"counters", TcpCommand::counters},
    {"misses", TcpCommand::misses},
    {"savestate_save", TcpCommand::savestate_save},
    {"fp_save", TcpCommand::fp_save},
    {"savestate_load", TcpCommand::savestate_load},
    {"quit", TcpCommand::quit},
    {"help", TcpCommand::help},
};

// The number keys any command reads: a value beyond 64 bits in any of them
// refuses the request instead of being read modulo 2^64.
constexpr std::string_view kNumberKeys[] = {"\"n\"",   "\"keyinput\"", "\"addr\"",    "\"len\"",   "\"value\"",
                                            "\"max\"", "\"count\"",    "\"samples\"", "\"start\"", "\"pc\""};

// {"ok":true,"commands":[...]}: every command name the server takes, the
// alternative spellings included.
void help_reply(const TcpDebugContext& ctx, std::string& reply) {
    reply.assign("{\"ok\":true,\"commands\":[");
    // Shared by both loops through the lambda, so the comma is right where the table's names meet
    // the extra ones, and also if a list is empty.
    bool first = true;
    const auto add = [&](std::string_view name) {
        if (!first) reply.push_back(',');
        first = false;
        reply.push_back('"');
        // Filtering instead of escaping keeps the JSON valid. Bytes of 0x80 and above are dropped
        // whether char is signed or not: they are negative in one case and above 0x7F in the
        // other.
        for (const char c : name) {
            // Command names are plain words; anything else is left out.
            if (c > 0x20 && c < 0x7F && c != '"' && c != '\\') reply.push_back(c);
        }
        reply.push_back('"');
    };
    for (const Row& row : kRows) add(row.name);
    // These names come from the context and are only listed here. tcp_command_of searches kRows
    // alone, so a name found only in this list is an unknown command to the dispatcher.
    for (const std::string& name : ctx.pre_handler_commands) add(name);
    reply.append("]}");
}

using corvantel::platform::append_format;

// Reads an optional counter. A null pointer gives 0, so the reply does not show whether a counter
// is missing or has not moved yet.
template <typename T>
unsigned long long value_of(const T* p) {
    return p ? static_cast<unsigned long long>(*p) : 0;
}

// The context's own counter wins over the one in the PPU. The test is on the pointer, so a counter
// that stands at 0 is still used; with neither source the result is 0.
unsigned long long frame_number(const TcpDebugContext& ctx) {
    if (ctx.frame_counter) return *ctx.frame_counter;
    return ctx.ppu ? static_cast<unsigned long long>(ctx.ppu->frame_count) : 0;
}

// R[15] is the ARM program counter. Without a CPU the result is 0, which lets replies keep their
// pc member.
std::uint32_t pc_of(const TcpDebugContext& ctx) { return ctx.cpu ? ctx.cpu->R[15] : 0; }

const char* truth(bool b) { return b ? "true" : "false"; }

// Puts a backslash before each quote and backslash, so that C:\a goes out as C:\\a. Other bytes
// are copied unchanged, and the caller writes the surrounding quotes.
void append_escaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
}

// Runs outside the dispatcher's machine_access wrapper, so the one direct write to the machine
// made here, the key state, has to go through machine_access itself.
void run_frames(const TcpDebugContext& ctx, std::string_view line, std::string& reply) {
    // run_frame is required even when the batch callback is set, because this test comes before
    // the choice between them.
    if (!ctx.run_frame) return tcp_error_reply(reply, "step callback not wired");
    std::uint64_t n = 0;
    if (!tcp_request_number(line, "\"n\"", &n)) return tcp_error_reply(reply, "missing n");
    if (n > kMaxRunFrames) return tcp_error_reply(reply, "n too large");
    std::uint64_t keys = 0;
    // The key state is optional and is set before the first frame, so the whole run sees it. If it
    // cannot be set, no frame runs.
    if (tcp_request_number(line, "\"keyinput\"", &keys)) {
        if (!ctx.bus) return tcp_error_reply(reply, "bus unavailable");
        std::string error;
        // The mask keeps the low ten bits, one for each GBA button.
        const auto set = [&] { ctx.bus->io.set_keys(static_cast<std::uint16_t>(keys & 0x3FF)); };
        // The condition is true on failure. With machine_access its result is negated; without it
        // the comma expression calls set and yields false, so the direct path cannot fail.
        if (ctx.machine_access ? !ctx.machine_access(set, error) : (set(), false)) return tcp_error_reply(reply, error);
    }
    std::uint64_t count = 0;
    // The batch callback is preferred, and its result is cut to n so the reply cannot claim more
    // frames than were asked for. Otherwise frames run one by one until one returns false.
    if (ctx.run_frames) {
        count = std::min(ctx.run_frames(n), n);
    } else {
        while (count < n && ctx.run_frame()) ++count;
    }
    reply.clear();
    // A short run is reported as ok false together with the frames completed. With n of 10 and a
    // failure on the fourth frame, the reply has frames 3. An n of 0 runs nothing and is ok.
    append_format(reply, "{\"ok\":%s,\"frames\":%llu,\"frame\":%llu}", truth(count == n),
                  static_cast<unsigned long long>(count), frame_number(ctx));
}

void step_inst(const TcpDebugContext& ctx, std::string& reply) {
    if (!ctx.step_instruction) return tcp_error_reply(reply, "step_inst callback not wired");
    // Must come before the reply is formatted, since the pc, cycle counts and registers below
    // describe the machine after the step. They are sent even if the step reports failure.
    const bool ok = ctx.step_instruction();
    reply.reserve(512);
    reply.clear();
    append_format(reply, "{\"ok\":%s,\"pc\":%u,\"frame\":%llu,\"cycles\":%u,\"cycles_elapsed\":%llu", truth(ok),
                  pc_of(ctx), frame_number(ctx), static_cast<unsigned>(value_of(ctx.last_step_cycles)),
                  value_of(ctx.cycles_elapsed));
    if (ctx.cpu) {
        // Stops at r14 because R[15] has already been sent as pc.
        for (int r = 0; r < 15; ++r) append_format(reply, ",\"r%d\":%u", r, ctx.cpu->R[r]);
        append_format(reply, ",\"cpsr\":%u", ctx.cpu->cpsr);
    }
    reply.push_back('}');
}

void matrix_state(const gba::GbaBus& bus, std::string& reply) {
    const gba::MatrixMapper& m = bus.mapper;
    reply.clear();
    // The reply renames some fields: source is sent as physical, destination as virtual, length as
    // size and map_count as commands. Clients depend on the reply names, so the two sets can
    // change separately.
    append_format(
        reply,
        "{\"ok\":true,\"active\":%s,\"command\":%u,\"physical\":%u,\"virtual\":%u,\"size\":%u,\"commands\":%u,"
        "\"mappings\":[",
        truth(m.active != 0), m.command, m.source, m.destination, m.length, m.map_count);
    for (std::uint32_t i = 0; i < gba::MatrixMapper::kPageCount; ++i)
        append_format(reply, "%s%u", i ? "," : "", m.pages[i]);
    reply.append("]}");
}

void m4a_detect(const gba::GbaBus& bus, std::string& reply) {
    // The ROM is searched again on each request; no result is kept. Finding no driver is not an
    // error and gives an empty sigs list.
    const std::vector<gba::Mp2kDriverMatch> found =
        gba::find_mp2k_sound_drivers(bus.rom, static_cast<std::size_t>(bus.rom_size));
    reply.assign("{\"ok\":true,\"sigs\":[");
    for (std::size_t i = 0; i < found.size(); ++i)
        append_format(reply, "%s{\"sound_main_off\":%llu,\"sound_main_ram\":%u}", i ? "," : "",
                      static_cast<unsigned long long>(found[i].offset), found[i].address);
    reply.append("]}");
}

void symbol(std::string_view line, std::string& reply) {
    std::uint64_t addr = 0;
    if (!tcp_request_number(line, "\"addr\"", &addr)) return tcp_error_reply(reply, "missing addr");
    // Both lookups use the low 32 bits, while the reply echoes the number as it was sent.
    const auto a = static_cast<std::uint32_t>(addr);
    std::uint32_t offset = 0;
    std::uint32_t data_offset = 0;
    // The code and data lookups are independent: an address may have a name in both, in one or in
    // neither, and each has its own offset.
    const char* name = runtime_guest_symbol(a, &offset);
    const char* data = runtime_data_symbol(a, &data_offset);
    std::string code_part;
    std::string data_part;
    // A missing name must become a bare null, not a quoted string, so the quotes belong to this
    // branch. A symbol main found at offset 4 gives "main","offset":4.
    if (name) {
        code_part.push_back('"');
        append_escaped(code_part, name);
        append_format(code_part, "\",\"offset\":%u", offset);
    } else {
        code_part = "null,\"offset\":0";
    }
    if (data) {
        data_part.push_back('"');
        append_escaped(data_part, data);
        append_format(data_part, "\",\"data_offset\":%u", data_offset);
    } else {
        data_part = "null,\"data_offset\":0";
    }
    reply.clear();
    append_format(reply, "{\"ok\":true,\"addr\":%llu,\"name\":", static_cast<unsigned long long>(addr));
    reply += code_part;
    reply += ",\"data_name\":";
    reply += data_part;
    reply.push_back('}');
}

void ppu_state(gba::GbaBus& bus, const gba::GbaPpu& ppu, std::string& reply) {
    gba::IoBlock& io = bus.io;
    reply.assign("{\"ok\":true");
    append_format(reply, ",\"frame\":%llu", static_cast<unsigned long long>(ppu.frame_count));
    // Appends one member with its leading comma, which is valid because the reply already starts
    // with the ok member. Reads go through the I/O block's read16, not the raw register bytes.
    const auto reg16 = [&](const char* name, std::uint32_t offset) {
        append_format(reply, ",\"%s\":%llu", name, static_cast<unsigned long long>(io.read16(offset) & 0xFFFF));
    };
    const auto reg32 = [&](const char* name, std::uint32_t offset) {
        append_format(reply, ",\"%s\":%llu", name, static_cast<unsigned long long>(tcp_read_io32(bus, offset)));
    };
    reg16("dispcnt", 0x00);
    reg16("dispstat", 0x04);
    reg16("vcount", 0x06);
    // Control registers lie 2 bytes apart from 0x08, while the scroll registers come in pairs 4
    // bytes apart from 0x10. For background 3 that gives 0x0E, 0x1C and 0x1E.
    for (int b = 0; b < 4; ++b) {
        // One buffer serves the three names in turn, because reg16 formats the name into the reply
        // before it returns. The longest name has 7 characters.
        char name[24];
        std::snprintf(name, sizeof name, "bg%dcnt", b);
        reg16(name, 0x08 + 2u * b);
        std::snprintf(name, sizeof name, "bg%dhofs", b);
        reg16(name, 0x10 + 4u * b);
        std::snprintf(name, sizeof name, "bg%dvofs", b);
        reg16(name, 0x12 + 4u * b);
    }
    // The registers without a regular stride, by offset. wide marks the four affine reference
    // points, which take 32 bits; the rest take 16.
    static constexpr struct {
        const char* name;
        std::uint32_t offset;
        bool wide;
    } kRight[] = {
        {"bg2pa", 0x20, false},    {"bg2pb", 0x22, false},  {"bg2pc", 0x24, false},  {"bg2pd", 0x26, false},
        {"bg2x", 0x28, true},      {"bg2y", 0x2C, true},    {"bg3pa", 0x30, false},  {"bg3pb", 0x32, false},
        {"bg3pc", 0x34, false},    {"bg3pd", 0x36, false},  {"bg3x", 0x38, true},    {"bg3y", 0x3C, true},
        {"win0h", 0x40, false},    {"win1h", 0x42, false},  {"win0v", 0x44, false},  {"win1v", 0x46, false},
        {"winin", 0x48, false},    {"winout", 0x4A, false}, {"mosaic", 0x4C, false}, {"bldcnt", 0x50, false},
        {"bldalpha", 0x52, false}, {"bldy", 0x54, false},
    };
    for (const auto& r : kRight) r.wide ? reg32(r.name, r.offset) : reg16(r.name, r.offset);
    reply.push_back('}');
}

void screenshot(const gba::GbaBus& bus, const gba::GbaPpu& ppu, bool presentation, std::string& reply) {
    const std::uint32_t w = ppu.row_width();
    const std::uint32_t h = ppu.frame_height();
    // Three bytes per pixel. Widening w first makes the whole product size_t: a 240 by 160 frame
    // needs 115200 bytes.
    const std::size_t size = std::size_t{w} * h * 3;
    // Declared outside the branch because pixels may point into it until the hex text is written.
    std::vector<std::uint8_t> rendered;
    const std::uint8_t* pixels = nullptr;
    // The finished frame is used only if its buffer holds at least size bytes, since that many are
    // read from it below. Otherwise the picture is drawn now from the present registers and video
    // memory, so it may differ from the last frame shown.
    if (ppu.frame_ready && ppu.presentation_buffer.size() >= size) {
        pixels = ppu.presentation_pixels();
    } else {
        rendered.assign(size, 0);
        // DISPCNT is the 16-bit register at offset 0, stored low byte first.
        const auto dispcnt = static_cast<std::uint16_t>(bus.io.regs[0] | bus.io.regs[1] << 8);
        ppu.render_frame(rendered.data(), dispcnt, bus.io.regs, bus.vram, bus.oam, bus.palette);
        pixels = rendered.data();
    }
    // No high-resolution frame in this build: scale 1, no affine lines or samples.
    reply.reserve(size * 2 + 128);
    reply.clear();
    append_format(reply, "{\"ok\":true,\"w\":%u,\"h\":%u", w, h);
    // The two screenshot commands share all the rest; these extra members are the one difference
    // in the reply.
    if (presentation) reply.append(",\"scale\":1,\"affine_lines\":0,\"samples\":0");
    reply.append(",\"data\":");
    tcp_append_hex(reply, pixels, size);
    reply.push_back('}');
}

void audio_samples(const TcpDebugContext& ctx, std::string_view line, std::string& reply) {
    // The bus is used without a test because the dispatcher has already refused this command when
    // there is none.
    gba::Apu& apu = ctx.bus->apu;
    std::uint64_t want = kDefaultAudioSamples;
    // The keys are tried in the order max, count, samples, and a later one is read only if the
    // earlier ones are absent. The last result is ignored because want already holds the default.
    if (!tcp_request_number(line, "\"max\"", &want) && !tcp_request_number(line, "\"count\"", &want))
        tcp_request_number(line, "\"samples\"", &want);
    // Must come before the allocation below, whose size is taken from the request.
    want = std::min(want, kMaxAudioSamples);
    std::vector<std::int16_t> samples(static_cast<std::size_t>(want));
    std::size_t got = 0;
    if (ctx.audio_samples_peek) {
        // The newest samples, copied: the ring stays the player's.
        const std::size_t held =
            static_cast<std::size_t>(std::min<std::uint64_t>(apu.samples_generated, gba::Apu::kRingSize - 1));
        // The smaller of what was asked for and what the ring can hold. At most kRingSize - 1
        // samples count as held, and fewer while the sound unit has not generated that many.
        got = std::min<std::size_t>(samples.size(), held);
        if (!apu.output_samples.empty()) {
            for (std::size_t i = 0; i < got; ++i) {
                // Walks the got slots that end just before write_index, oldest first. Adding the
                // ring size before subtracting keeps the value from going negative, and the mask
                // needs a power-of-two size. With a ring of 8, write_index 2 and got 3, the slots
                // are 7, 0 and 1.
                const std::size_t at = (apu.write_index + gba::Apu::kRingSize - got + i) & (gba::Apu::kRingSize - 1);
                samples[i] = apu.output_samples[at];
            }
        } else {
            // No buffer exists to copy from, so the count must be reset or the reply would present
            // the zeros in samples as sound.
            got = 0;
        }
    } else if (want > 0) {
        got = apu.read_output(samples.data(), samples.size());
    }
    // Sized by what was obtained, not by what was asked for, so the data always matches the count
    // in the reply. Samples go out low byte first.
    std::vector<std::uint8_t> bytes(got * 2);
    for (std::size_t i = 0; i < got; ++i) {
        const auto v = static_cast<std::uint16_t>(samples[i]);
        bytes[2 * i] = static_cast<std::uint8_t>(v);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    const std::uint32_t rate = apu.cycles_per_sample ? gba::Apu::kCpuHz / apu.cycles_per_sample : 0;
    reply.clear();
    append_format(reply, "{\"ok\":true,\"rate\":%u,\"count\":%llu,\"samples_generated\":%llu,\"data\":", rate,
                  static_cast<unsigned long long>(got), static_cast<unsigned long long>(apu.samples_generated));
    tcp_append_hex(reply, bytes.data(), bytes.size());
    reply.push_back('}');
}

void registers(const TcpDebugContext& ctx, std::string& reply) {
    if (!ctx.cpu) return tcp_error_reply(reply, "cpu unavailable");
    reply.assign("{\"ok\":true");
    // Includes r15, unlike the step_inst reply, which sends it as pc.
    for (int r = 0; r < 16; ++r) append_format(reply, ",\"r%d\":%u", r, ctx.cpu->R[r]);
    append_format(reply, ",\"cpsr\":%u}", ctx.cpu->cpsr);
}

void counters(const TcpDebugContext& ctx, std::string& reply) {
    reply.clear();
    append_format(reply,
                  "{\"ok\":true,\"steps\":%llu,\"irq_entries\":%llu,\"swi_entries\":%llu,\"halt_steps\":%llu,"
                  "\"vblank_irqs_raised\":%llu,\"cycles_elapsed\":%llu,\"last_step_cycles\":%u,\"sync_frames\":%llu}",
                  value_of(ctx.steps), value_of(ctx.irq_entries), value_of(ctx.swi_entries), value_of(ctx.halt_steps),
                  value_of(ctx.vblank_irqs_raised), value_of(ctx.cycles_elapsed),
                  static_cast<unsigned>(value_of(ctx.last_step_cycles)), value_of(ctx.frame_counter));
}

void state_file(const TcpDebugContext& ctx, TcpCommand command, std::string_view line, std::string& reply) {
    // Callbacks are checked before the path, so a client can tell an unavailable command from a
    // bad request. Each command tests just its own callback.
    if (command == TcpCommand::savestate_save && !ctx.save_state)
        return tcp_error_reply(reply, "savestate_save callback not wired");
    if (command == TcpCommand::fp_save && !ctx.fp_save)
        return tcp_error_reply(reply, "fp_save callback not wired (insn fingerprinting unavailable)");
    if (command == TcpCommand::savestate_load && !ctx.load_state)
        return tcp_error_reply(reply, "savestate_load callback not wired");
    std::string path;
    // An empty path is treated like an absent one, and no callback is called with it.
    if (!tcp_request_string(line, "\"path\"", &path) || path.empty()) return tcp_error_reply(reply, "missing path");
    std::string error;
    if (command == TcpCommand::fp_save) {
        std::uint32_t count = 0;
        // The callback's own message is preferred; the fixed text stands in when it leaves error
        // empty.
        if (!ctx.fp_save(path, count, error)) return tcp_error_reply(reply, error.empty() ? "fp_save failed" : error);
        reply.clear();
        append_format(reply, "{\"ok\":true,\"count\":%u}", count);
    } else if (command == TcpCommand::savestate_save) {
        if (!ctx.save_state(path, error))
            return tcp_error_reply(reply, error.empty() ? "savestate_save failed" : error);
        reply.assign("{\"ok\":true,\"saved\":\"");
        // The path was unescaped when it was read from the request, so it has to be escaped again
        // on its way into the reply.
        append_escaped(reply, path);
        reply.append("\"}");
    } else {
        if (!ctx.load_state(path, error))
            return tcp_error_reply(reply, error.empty() ? "savestate_load failed" : error);
        // The loaded machine is read where it may be read.
        std::uint32_t pc = 0;
        unsigned long long frame = 0;
        const auto read = [&] {
            pc = pc_of(ctx);
            frame = frame_number(ctx);
        };
        // The dispatcher does not wrap this command in machine_access, so the read after loading
        // has to ask for it here. The lambda fills both values in one go, so they describe the
        // same moment.
        if (!ctx.machine_access) read();
        else ctx.machine_access(read, error);
        reply.clear();
        append_format(reply, "{\"ok\":true,\"pc\":%u,\"frame\":%llu}", pc, frame);
    }
}

// The rows whose work touches guest state directly (not through a callable
// that synchronises on its own).
bool touches_machine(TcpCommand c) {
    // The listed commands are served by the switch in tcp_dispatch_command, all others by
    // machine_command. A new command is wrapped by default; one added to this list also needs a
    // case in the dispatcher, or it is answered as unknown.
    switch (c) {
        case TcpCommand::ping:
        case TcpCommand::run_frames:
        case TcpCommand::step:
        case TcpCommand::resume:
        case TcpCommand::pause:
        case TcpCommand::run_status:
        case TcpCommand::savestate_save:
        case TcpCommand::fp_save:
        case TcpCommand::savestate_load:
        case TcpCommand::quit:
        case TcpCommand::help:
        case TcpCommand::unknown: return false;
        default: return true;
    }
}

bool needs_bus(TcpCommand c) {
    // The default is the opposite of the one above: a new command that uses the bus without a test
    // must be added here, or it would dereference null. The PPU commands are absent because they
    // test the bus together with the PPU.
    switch (c) {
        case TcpCommand::read_oam:
        case TcpCommand::read_pal:
        case TcpCommand::read_vram:
        case TcpCommand::read_iwram:
        case TcpCommand::read_rom:
        case TcpCommand::write_mem:
        case TcpCommand::read_ewram:
        case TcpCommand::read_io:
        case TcpCommand::matrix_state:
        case TcpCommand::m4a_dump:
        case TcpCommand::m4a_detect:
        case TcpCommand::set_keyinput:
        case TcpCommand::audio_samples:
        case TcpCommand::audio_cap:
        case TcpCommand::audio_state:
        case TcpCommand::audio_trace:
        case TcpCommand::state_hash: return true;
        default: return false;
    }
}

// One command that reads or changes the machine; runs where that is safe.
void machine_command(const TcpDebugContext& ctx, TcpCommand c, std::string_view line, std::string& reply) {
    // May be null for commands that needs_bus does not list, so their cases must not dereference
    // it untested.
    gba::GbaBus* const bus = ctx.bus;
    std::uint64_t value = 0;
    switch (c) {
        case TcpCommand::frame:
            reply.clear();
            append_format(reply, "{\"ok\":true,\"%s\":%llu}", "frame", frame_number(ctx));
            return;
        case TcpCommand::step_inst: return step_inst(ctx, reply);
        // For the fixed memories, sizeof gives the length, which works only while these members
        // are arrays. The last argument is the region's base in the GBA memory map.
        case TcpCommand::read_oam: return tcp_read_memory_region(bus->oam, sizeof bus->oam, line, reply, 0x07000000);
        case TcpCommand::read_pal:
            return tcp_read_memory_region(bus->palette, sizeof bus->palette, line, reply, 0x05000000);
        case TcpCommand::read_vram: return tcp_read_memory_region(bus->vram, sizeof bus->vram, line, reply, 0x06000000);
        case TcpCommand::read_iwram:
            return tcp_read_memory_region(bus->iwram, sizeof bus->iwram, line, reply, 0x03000000);
        case TcpCommand::read_rom:
            // The ROM is held as a pointer with a separate size, so both are tested before the
            // read, and the length comes from rom_size.
            if (!bus->rom || bus->rom_size == 0) return tcp_error_reply(reply, "ROM unavailable");
            return tcp_read_memory_region(bus->rom, bus->rom_size, line, reply, 0x08000000);
        case TcpCommand::write_mem: return tcp_write_memory(*bus, line, reply);
        case TcpCommand::read_ewram:
            return tcp_read_memory_region(bus->ewram, sizeof bus->ewram, line, reply, 0x02000000);
        case TcpCommand::read_io: return tcp_read_io(bus, line, reply);
        case TcpCommand::matrix_state: return matrix_state(*bus, reply);
        case TcpCommand::m4a_dump:
            // Cleared here so that no text from earlier use of the string can come before the JSON
            // the bus writes.
            reply.clear();
            bus->mp2k_state_json(reply);
            return;
        case TcpCommand::m4a_detect: return m4a_detect(*bus, reply);
        case TcpCommand::set_keyinput:
            if (!tcp_request_number(line, "\"value\"", &value)) return tcp_error_reply(reply, "missing value");
            // Keeps the same ten button bits as the keyinput argument of run_frames. The state is
            // set without running a frame.
            bus->io.set_keys(static_cast<std::uint16_t>(value & 0x3FF));
            reply.assign("{\"ok\":true}");
            return;
        case TcpCommand::set_break_pc:
            if (!tcp_request_number(line, "\"value\"", &value)) return tcp_error_reply(reply, "missing value");
            // A global, not part of the context, so this command works without a bus or a CPU.
            g_runtime_break_pc = static_cast<std::uint32_t>(value);
            reply.assign("{\"ok\":true}");
            return;
        case TcpCommand::symbol: return symbol(line, reply);
        case TcpCommand::ppu_state:
            // Two pointers are needed, and one message covers both being absent or either one.
            if (!bus || !ctx.ppu) return tcp_error_reply(reply, "ppu unavailable");
            return ppu_state(*bus, *ctx.ppu, reply);
        case TcpCommand::presentation_screenshot:
        case TcpCommand::screenshot:
            if (!bus || !ctx.ppu) return tcp_error_reply(reply, "ppu unavailable");
            return screenshot(*bus, *ctx.ppu, c == TcpCommand::presentation_screenshot, reply);
        case TcpCommand::audio_samples: return audio_samples(ctx, line, reply);
        case TcpCommand::audio_cap: return tcp_audio_capture_reply(*bus, line, reply);
        case TcpCommand::audio_state: return tcp_audio_state_reply(*bus, reply);
        case TcpCommand::audio_trace: return tcp_audio_trace_reply(*bus, line, reply);
        case TcpCommand::runtime_trace: return tcp_runtime_trace_reply(ctx, line, reply);
        case TcpCommand::cyc_anchor: return tcp_cycle_anchor_reply(line, reply);
        case TcpCommand::irq_cap: return tcp_irq_capture_reply(line, reply);
        case TcpCommand::mmio_cap: return tcp_mmio_capture_reply(line, reply);
        case TcpCommand::state_hash: return tcp_state_hash_reply(*bus, reply);
        case TcpCommand::registers: return registers(ctx, reply);
        case TcpCommand::counters: return counters(ctx, reply);
        case TcpCommand::misses:
            if (!ctx.misses_query) return tcp_error_reply(reply, "misses_query callback not wired");
            // The callback's text is the whole reply and is passed on as it is, so it has to be
            // complete JSON.
            reply = ctx.misses_query();
            return;
        default: tcp_error_reply(reply, "unknown command");
    }
}

}  // namespace

namespace {

// Moves i past spaces and tabs and stops at the end of the line at the latest. Other white space
// is not skipped, so it ends the parse in tcp_request_command.
void skip_blanks(std::string_view line, std::size_t& i) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
}

// A quoted string at `i` (escapes kept as the byte after the backslash, as
// the argument readers take them); false when it does not close.
bool read_quoted(std::string_view line, std::size_t& i, std::string* out) {
    // i is left where it was if no string starts here.
    if (i >= line.size() || line[i] != '"') return false;
    for (++i; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') {
            // On success i stands just after the closing quote, where the callers look for the
            // colon, the comma or the end.
            ++i;
            return true;
        }
        // The byte after a backslash is taken as it is, so an escaped quote does not close the
        // string. The text a\"b is read as a"b, and \n gives the letter n. A line that ends in the
        // backslash fails.
        if (c == '\\') {
            if (++i >= line.size()) return false;
            c = line[i];
        }
        // A null out lets skip_value pass over a string without building it.
        if (out) out->push_back(c);
    }
    return false;
}

// Past one member value: a string, a nested object or array, or a bare
// token (numbers are also written as unquoted 0x... here).
bool skip_value(std::string_view line, std::size_t& i) {
    int depth = 0;
    while (i < line.size()) {
        const char c = line[i];
        // Strings are consumed whole, so brackets and commas inside them change neither the depth
        // nor the end of the value.
        if (c == '"') {
            if (!read_quoted(line, i, nullptr)) return false;
            if (depth == 0) return true;
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            // At depth 0 this bracket closes the object around the value. It is not consumed, so
            // the caller sees it and finds no comma.
            if (depth == 0) return true;
            // Back at depth 0, the nested value is complete and i moves past its bracket. For
            // {"a":[1,2]} the depth goes 1, 2, 1, 0, and the comma at depth 2 ends nothing.
            if (--depth == 0) {
                ++i;
                return true;
            }
        } else if (c == ',' && depth == 0) {
            return true;
        }
        ++i;
    }
    // The line ended inside the value. A bare token may end there, but an object or array still
    // open is a failure.
    return depth == 0;
}

}  // namespace

std::string tcp_request_command(std::string_view line) {
    // The bare word is accepted without JSON, but only as the entire line.
    if (line == "ping") return "ping";
    // The members of the outermost object, key by key: a "cmd" inside a
    // value (a path, a nested object) is no command.
    std::size_t i = 0;
    skip_blanks(line, i);
    if (i >= line.size() || line[i] != '{') return {};
    ++i;
    // Each pass reads one key, its colon and its value, then needs a comma to go on. Any syntax
    // error returns an empty name. {"path":"cmd","cmd":"quit"} skips the path's value and then
    // returns quit.
    for (;;) {
        skip_blanks(line, i);
        std::string key;
        if (!read_quoted(line, i, &key)) return {};
        skip_blanks(line, i);
        if (i >= line.size() || line[i] != ':') return {};
        ++i;
        skip_blanks(line, i);
        // The first cmd member decides, and the rest of the line is not parsed. A value that is
        // not a closed string gives an empty name.
        if (key == "cmd") {
            std::string name;
            return read_quoted(line, i, &name) ? name : std::string();
        }
        if (!skip_value(line, i)) return {};
        skip_blanks(line, i);
        // The object ended without a cmd member, or something other than a comma follows the
        // value.
        if (i >= line.size() || line[i] != ',') return {};
        ++i;
    }
}

TcpCommand tcp_command_of(std::string_view line) {
    const std::string name = tcp_request_command(line);
    // The match is exact, case included. An empty name from a failed parse equals no row, so
    // malformed lines also end as unknown.
    for (const Row& row : kRows) {
        if (row.name == name) return row.command;
    }
    return TcpCommand::unknown;
}

// Leaves one reply for the line and returns true only for quit. The order matters: number ranges
// first, then the bus, then the split between commands that need machine_access and those that do
// not.
bool tcp_dispatch_command(const TcpDebugContext& ctx, std::string_view line, std::string& reply) {
    // The bare word, as "ping" is taken bare.
    const TcpCommand c = line == "help" ? TcpCommand::help : tcp_command_of(line);
    // Checked before the command does anything and for every command, so an oversized value is
    // refused even where that command would ignore the key. Only the status is wanted, hence the
    // null output.
    for (const std::string_view key : kNumberKeys) {
        if (tcp_request_number_status(line, key, nullptr) == TcpNumber::too_large) {
            tcp_error_reply(reply, "number out of range");
            return false;
        }
    }
    // Has to come before machine_command, whose cases for these commands dereference the bus
    // untested.
    if (needs_bus(c) && !ctx.bus) {
        tcp_error_reply(reply, "bus unavailable");
        return false;
    }
    if (touches_machine(c)) {
        std::string error;
        // Tested before machine_access is entered, so a step that cannot run does not claim the
        // machine first.
        if (c == TcpCommand::step_inst && !ctx.step_instruction) {
            tcp_error_reply(reply, "step_inst callback not wired");
        } else if (!ctx.machine_access) {
            machine_command(ctx, c, line, reply);
        } else if (!ctx.machine_access([&] { machine_command(ctx, c, line, reply); }, error)) {
            tcp_error_reply(reply, error);
        }
        return false;
    }
    // Commands that reach this point run without machine_access. Those that need guest state rely
    // on their callbacks or ask for access themselves.
    switch (c) {
        case TcpCommand::ping: reply.assign("{\"ok\":true,\"who\":\"corvantel_native\"}"); break;
        case TcpCommand::run_frames: run_frames(ctx, line, reply); break;
        case TcpCommand::step:
            if (!ctx.run_frame) {
                tcp_error_reply(reply, "step callback not wired");
            } else {
                // Runs one frame, and the frame number is read afterwards, so it already reflects
                // the step. Failure changes ok but keeps the same reply shape.
                const bool ok = ctx.run_frame();
                reply.clear();
                append_format(reply, "{\"ok\":%s,\"frame\":%llu}", truth(ok), frame_number(ctx));
            }
            break;
        case TcpCommand::resume:
            if (ctx.resume) ctx.resume();
            reply.assign("{\"ok\":true,\"run\":\"running\"}");
            break;
        case TcpCommand::pause:
            if (ctx.pause) ctx.pause();
            // Asked for after the pause request, so the status reflects it as far as the callback
            // knows. Without a status callback a fixed reply is sent.
            reply = ctx.run_status ? ctx.run_status() : std::string("{\"ok\":true,\"run\":\"paused\"}");
            break;
        case TcpCommand::run_status:
            reply = ctx.run_status ? ctx.run_status() : std::string("{\"ok\":false,\"error\":\"no run_status\"}");
            break;
        case TcpCommand::savestate_save:
        case TcpCommand::fp_save:
        case TcpCommand::savestate_load: state_file(ctx, c, line, reply); break;
        // The only path that returns true; the reply is filled first so the caller still has an
        // answer to send.
        case TcpCommand::quit: reply.assign("{\"ok\":true,\"bye\":true}"); return true;
        case TcpCommand::help: help_reply(ctx, reply); break;
        default: tcp_error_reply(reply, "unknown command");
    }
    return false;
}
