/*
 * Builds test material for an ARMv4T decoder from text. One path assembles source rows with the
 * GNU arm-none-eabi tools and returns the machine code together with objdump's reading of it. The
 * other cuts an expectation string into records, parses each into a DecodedInsn and describes how
 * two such records differ. Tool failures and bad tokens come back as error strings, and an empty
 * difference string means that the records agree.
 */
#include "asm_corpus.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

namespace armv4t_test {
namespace {

namespace fs = std::filesystem;

// Kinds by mnemonic, numbered as the record contract fixes them.
const std::map<std::string, std::uint16_t>& kind_numbers() {
    // These numbers are cast straight to armv4t::OpKind by parse_expectation, so they must stay
    // equal to the enum's values. The names are what an op= token may say, and case matters.
    static const std::map<std::string, std::uint16_t> kinds = {
        {"UND", 0},    {"and", 1},    {"eor", 2},    {"sub", 3},    {"rsb", 4},    {"add", 5},    {"adc", 6},
        {"sbc", 7},    {"rsc", 8},    {"tst", 9},    {"teq", 10},   {"cmp", 11},   {"cmn", 12},   {"orr", 13},
        {"mov", 14},   {"bic", 15},   {"mvn", 16},   {"b", 17},     {"bl", 18},    {"bx", 19},    {"blx", 20},
        {"bl.hi", 21}, {"bl.lo", 22}, {"ldr", 23},   {"str", 24},   {"ldrb", 25},  {"strb", 26},  {"ldrh", 27},
        {"strh", 28},  {"ldrsb", 29}, {"ldrsh", 30}, {"ldm", 31},   {"stm", 32},   {"swp", 33},   {"swpb", 34},
        {"mul", 35},   {"mla", 36},   {"umull", 37}, {"umlal", 38}, {"smull", 39}, {"smlal", 40}, {"swi", 41},
        {"mrs", 42},   {"msr", 43},
    };
    return kinds;
}

const std::map<std::string, std::uint8_t>& cond_numbers() {
    // The values are those of the ARM condition field. Only these spellings are known: hs and lo,
    // the assembler's other names for cs and cc, are not in the table.
    static const std::map<std::string, std::uint8_t> conds = {
        {"eq", 0}, {"ne", 1}, {"cs", 2},  {"cc", 3},  {"mi", 4},  {"pl", 5},  {"vs", 6},  {"vc", 7},
        {"hi", 8}, {"ls", 9}, {"ge", 10}, {"lt", 11}, {"gt", 12}, {"le", 13}, {"al", 14}, {"nv", 15},
    };
    return conds;
}

const std::map<std::string, std::uint8_t>& shift_numbers() {
    // The first four are the two-bit shift codes of the ARM encoding. An instruction writes rrx as
    // ror with amount 0, so it has no code of its own and takes 4 here.
    static const std::map<std::string, std::uint8_t> shifts = {
        {"lsl", 0}, {"lsr", 1}, {"asr", 2}, {"ror", 3}, {"rrx", 4}};
    return shifts;
}

// The front loses spaces and tabs, the end also carriage returns and newlines. Text of only spaces
// and tabs gives an empty string.
std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

int run(const std::string& command) { return std::system(command.c_str()); }

// Binary mode keeps the bytes unchanged, which matters for the assembled image. A file that cannot
// be opened reads as empty.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The single quotes keep a temporary path with spaces together as one shell word.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

}  // namespace

// Works in a fresh temporary directory and runs assembler, objcopy and objdump in that order, each
// only if the one before returned 0. On a failure error holds the tool's name and log, and text
// and objdump stay empty.
AssembledCorpus assemble_corpus(const std::vector<CorpusRow>& rows, bool thumb) {
    AssembledCorpus result;
    std::random_device rd;
    // Two random numbers in the name keep test processes running side by side out of each other's
    // files.
    const fs::path dir =
        fs::temp_directory_path() / ("quenlo_armv4t_" + std::to_string(rd()) + "_" + std::to_string(rd()));
    fs::create_directories(dir);
    {
        // The inner block closes the stream, so the source is fully written before the assembler
        // opens it.
        std::ofstream src(dir / "corpus.s");
        // Naming the arm7tdmi, an ARMv4T core, makes the assembler reject instructions of later
        // architectures.
        src << ".syntax unified\n.cpu arm7tdmi\n" << (thumb ? ".thumb\n" : ".arm\n") << ".text\n";
        for (const CorpusRow& row : rows) src << "\t" << row.source << "\n";
    }
    const fs::path obj = dir / "corpus.o";
    const fs::path bin = dir / "corpus.bin";
    const fs::path dis = dir / "corpus.dis";
    const fs::path log = dir / "tools.log";
    // Each step overwrites the same log, so an error shows only the output of the tool that
    // failed.
    if (run("arm-none-eabi-as -mcpu=arm7tdmi -o " + quoted(obj) + " " + quoted(dir / "corpus.s") + " > " + quoted(log) +
            " 2>&1") != 0) {
        result.error = "arm-none-eabi-as failed: " + read_text(log);
    } else if (run("arm-none-eabi-objcopy -O binary -j .text " + quoted(obj) + " " + quoted(bin) + " > " + quoted(log) +
                   " 2>&1") != 0) {
        result.error = "arm-none-eabi-objcopy failed: " + read_text(log);
    } else if (run("arm-none-eabi-objdump -d -M reg-names-raw " + quoted(obj) + " > " + quoted(dis) + " 2> " +
                   quoted(log)) != 0) {
        result.error = "arm-none-eabi-objdump failed: " + read_text(log);
    } else {
        const std::string bytes = read_text(bin);
        // The object is not linked, so its .text starts at 0 and an address printed by objdump is
        // also an offset into these bytes.
        result.text.assign(bytes.begin(), bytes.end());
        // The groups are address, mnemonic and operands. A line with "4:", a tab, "e3a00001", a
        // tab and "mov r0, #1" gives "4", "mov" and "r0, #1". Headings and label lines do not
        // match and are skipped.
        static const std::regex line_re(R"(^\s*([0-9a-f]+):\t[0-9a-f ]+\t(\S*)\s*(.*)$)");
        std::istringstream lines(read_text(dis));
        std::string line;
        while (std::getline(lines, line)) {
            std::smatch m;
            if (!std::regex_match(line, m, line_re)) continue;
            std::string ops = m[3].str();
            std::string comment_insn;
            // Either character may start a comment, depending on the objdump in use. A comment
            // wholly in parentheses, such as "@ (mov r0, r0)", is kept without them as
            // comment_insn; the rest of the comments are dropped from the operands.
            const auto comment = ops.find_first_of("@;");
            if (comment != std::string::npos) {
                const std::string c = trim(ops.substr(comment + 1));
                if (c.size() > 2 && c.front() == '(' && c.back() == ')') comment_insn = c.substr(1, c.size() - 2);
                ops.resize(comment);
            }
            // Words objdump cannot decode have only a comment.
            const std::string mnemonic = m[2].str().empty() ? std::string("<UNDEFINED>") : m[2].str();
            // The address is printed in hexadecimal without a prefix, so the base is given: "1c"
            // becomes key 28.
            result.objdump[static_cast<std::uint32_t>(std::stoul(m[1].str(), nullptr, 16))] =
                ObjdumpLine{mnemonic, trim(ops), comment_insn};
        }
    }
    std::error_code ec;
    // With the error_code form a failed clean-up does not throw a filesystem error, and the
    // assembled result is still returned.
    fs::remove_all(dir, ec);
    return result;
}

// Cuts at each bar and trims the pieces, so "op=bl.hi | op=bl.lo" gives two records. Empty pieces
// are kept: an empty string gives one empty record, and a bar at the end adds one.
std::vector<std::string> split_records(const std::string& expect) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (true) {
        const auto bar = expect.find('|', start);
        parts.push_back(trim(expect.substr(start, bar == std::string::npos ? std::string::npos : bar - start)));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return parts;
}

// out is read as well as written: the caller fills in address, raw and thumb first, and these
// survive while the other fields start afresh. Tokens are applied from left to right, so a
// repeated key takes its last value. On false, error names the token and out holds what was parsed
// before it.
bool parse_expectation(const std::string& text, armv4t::DecodedInsn* out, std::string* error) {
    using armv4t::DecodedInsn;
    // Copied before the reset below, which would otherwise wipe the address that tgt is added to.
    const DecodedInsn base = *out;
    *out = DecodedInsn{};
    out->address = base.address;
    out->raw = base.raw;
    out->thumb = base.thumb;
    // 14 is "al", so a row names a condition only when the instruction has another one.
    out->cond = 14;
    std::istringstream tokens(text);
    std::string token;
    while (tokens >> token) {
        const auto eq = token.find('=');
        const std::string key = token.substr(0, eq);
        // A key without "=" counts as 1, so "wb" and "wb=1" mean the same.
        const std::string value = eq == std::string::npos ? std::string("1") : token.substr(eq + 1);
        // Base 0 accepts decimal, 0x hexadecimal and, after a leading 0, octal. Parsing in 64 bits
        // lets 0xffffffff through, and a negative value wraps: -4 becomes 0xfffffffc.
        auto number = [&]() -> std::uint32_t { return static_cast<std::uint32_t>(std::stoll(value, nullptr, 0)); };
        // Keeps the low eight bits, so 256 would turn into 0.
        auto u8 = [&]() { return static_cast<std::uint8_t>(number()); };
        try {
            if (key == "op") {
                const auto it = kind_numbers().find(value);
                if (it == kind_numbers().end()) throw std::invalid_argument("op");
                out->op = static_cast<armv4t::OpKind>(it->second);
            } else if (key == "cond") {
                // An unknown name makes at() throw, which the handler below turns into the same
                // error as a bad number.
                out->cond = cond_numbers().at(value);
            } else if (key == "s") {
                out->set_flags = u8();
            } else if (key == "rd") {
                out->rd = u8();
            } else if (key == "rn") {
                out->rn = u8();
            } else if (key == "rs") {
                out->rs = u8();
            } else if (key == "rm") {
                out->rm = u8();
            } else if (key == "imm") {
                out->operand2.imm = number();
            } else if (key == "carry") {
                out->operand2.imm_carry = number();
            } else if (key == "reg") {
                // Naming the register also switches the operand from immediate to register form,
                // so a row needs no separate token for that.
                out->operand2.is_register = 1;
                out->operand2.reg.rm = u8();
            } else if (key == "shift") {
                out->operand2.reg.shift_type = shift_numbers().at(value);
            } else if (key == "amt") {
                out->operand2.reg.shift_amount = u8();
            } else if (key == "sreg") {
                // The number of the shifting register goes into the same field that amt fills with
                // a constant; the flag tells the two apart.
                out->operand2.reg.shift_by_register = 1;
                out->operand2.reg.shift_amount = u8();
            } else if (key == "base") {
                out->mem.rn = u8();
            } else if (key == "pre") {
                out->mem.pre_index = u8();
            } else if (key == "up") {
                out->mem.up = u8();
            } else if (key == "wb") {
                out->mem.writeback = u8();
            } else if (key == "byte") {
                out->mem.byte = u8();
            } else if (key == "off") {
                out->mem.imm = number();
            } else if (key == "roff") {
                // Like reg, this sets the form flag together with the register, here for a load or
                // store offset.
                out->mem.register_offset = 1;
                out->mem.reg.rm = u8();
            } else if (key == "mshift") {
                out->mem.reg.shift_type = shift_numbers().at(value);
            } else if (key == "mamt") {
                out->mem.reg.shift_amount = u8();
            } else if (key == "brn") {
                out->block.rn = u8();
            } else if (key == "bpre") {
                out->block.pre_index = u8();
            } else if (key == "bup") {
                out->block.up = u8();
            } else if (key == "user") {
                out->block.user_bank = u8();
            } else if (key == "bwb") {
                out->block.writeback = u8();
            } else if (key == "load") {
                out->block.load = u8();
            } else if (key == "list") {
                out->block.register_list = static_cast<std::uint16_t>(number());
            } else if (key == "tgt") {
                // The distance counts from the instruction's own address, not from the PC value
                // the processor reads ahead: tgt=8 at 0x100 gives 0x108.
                out->branch_target = base.address + number();
            } else if (key == "link") {
                out->link = u8();
            } else if (key == "x") {
                out->exchange = u8();
            } else if (key == "aux") {
                out->aux_imm = number();
            } else if (key == "fields") {
                out->psr_fields = u8();
            } else if (key == "spsr") {
                out->use_spsr = u8();
            } else if (key == "ends") {
                out->ends_block = u8();
            } else if (key == "call") {
                out->is_call = u8();
            } else if (key == "ret") {
                out->is_return = u8();
            } else if (key == "ind") {
                out->indirect = u8();
            } else if (key == "wpc") {
                out->writes_pc = u8();
            } else if (key == "und") {
                out->undefined = u8();
            } else {
                // An unknown key is an error, so a misspelt token cannot silently leave a field
                // unchecked.
                throw std::invalid_argument(key);
            }
        } catch (const std::exception&) {
            *error = "bad expectation token '" + token + "' in '" + text + "'";
            return false;
        }
    }
    return true;
}

// Takes the expected record first and the decoded one second. Each differing field adds a piece
// such as " rd: expected 0x1 got 0x2".
std::string describe_difference(const armv4t::DecodedInsn& e, const armv4t::DecodedInsn& a) {
    std::ostringstream out;
    // Widening to 64 bits makes byte-sized fields print as numbers; sent to the stream directly,
    // they would appear as characters.
    auto field = [&](const char* name, std::uint64_t expected, std::uint64_t actual) {
        if (expected != actual) out << " " << name << ": expected 0x" << std::hex << expected << " got 0x" << actual;
    };
    field("address", e.address, a.address);
    field("thumb", e.thumb, a.thumb);
    field("raw", e.raw, a.raw);
    field("cond", e.cond, a.cond);
    // Shown as the number from kind_numbers in hexadecimal, so 0x17 is 23, ldr.
    field("op", static_cast<std::uint16_t>(e.op), static_cast<std::uint16_t>(a.op));
    field("set_flags", e.set_flags, a.set_flags);
    field("rd", e.rd, a.rd);
    field("rn", e.rn, a.rn);
    field("rs", e.rs, a.rs);
    field("rm", e.rm, a.rm);
    field("operand2.is_register", e.operand2.is_register, a.operand2.is_register);
    field("operand2.imm", e.operand2.imm, a.operand2.imm);
    field("operand2.imm_carry", e.operand2.imm_carry, a.operand2.imm_carry);
    field("operand2.reg.rm", e.operand2.reg.rm, a.operand2.reg.rm);
    field("operand2.reg.shift_type", e.operand2.reg.shift_type, a.operand2.reg.shift_type);
    field("operand2.reg.shift_by_register", e.operand2.reg.shift_by_register, a.operand2.reg.shift_by_register);
    field("operand2.reg.shift_amount", e.operand2.reg.shift_amount, a.operand2.reg.shift_amount);
    field("mem.rn", e.mem.rn, a.mem.rn);
    field("mem.pre_index", e.mem.pre_index, a.mem.pre_index);
    field("mem.up", e.mem.up, a.mem.up);
    field("mem.writeback", e.mem.writeback, a.mem.writeback);
    field("mem.byte", e.mem.byte, a.mem.byte);
    field("mem.register_offset", e.mem.register_offset, a.mem.register_offset);
    field("mem.imm", e.mem.imm, a.mem.imm);
    field("mem.reg.rm", e.mem.reg.rm, a.mem.reg.rm);
    field("mem.reg.shift_type", e.mem.reg.shift_type, a.mem.reg.shift_type);
    // No expectation key sets this one, so a parsed record has the value a fresh DecodedInsn
    // starts with.
    field("mem.reg.shift_by_register", e.mem.reg.shift_by_register, a.mem.reg.shift_by_register);
    field("mem.reg.shift_amount", e.mem.reg.shift_amount, a.mem.reg.shift_amount);
    field("block.rn", e.block.rn, a.block.rn);
    field("block.pre_index", e.block.pre_index, a.block.pre_index);
    field("block.up", e.block.up, a.block.up);
    field("block.user_bank", e.block.user_bank, a.block.user_bank);
    field("block.writeback", e.block.writeback, a.block.writeback);
    field("block.load", e.block.load, a.block.load);
    field("block.register_list", e.block.register_list, a.block.register_list);
    field("branch_target", e.branch_target, a.branch_target);
    field("link", e.link, a.link);
    field("exchange", e.exchange, a.exchange);
    field("aux_imm", e.aux_imm, a.aux_imm);
    field("psr_fields", e.psr_fields, a.psr_fields);
    field("use_spsr", e.use_spsr, a.use_spsr);
    field("ends_block", e.ends_block, a.ends_block);
    field("is_call", e.is_call, a.is_call);
    field("is_return", e.is_return, a.is_return);
    field("indirect", e.indirect, a.indirect);
    field("writes_pc", e.writes_pc, a.writes_pc);
    // A field added to DecodedInsn needs a line in this list and a key in parse_expectation;
    // without the line, a wrong value in it would go unreported.
    field("undefined", e.undefined, a.undefined);
    return out.str();
}

}  // namespace armv4t_test
