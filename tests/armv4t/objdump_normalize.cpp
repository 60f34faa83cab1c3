/*
 * Turns one line of objdump's disassembly into the spelling of this project's own ARMv4T
 * disassembler, so that the two can be compared as strings. In normalize_objdump the operands are
 * first lowercased and given plain register names, then the mnemonic is cut into base, condition
 * and S flag, aliases are rewritten on the split operand list, and the list is joined again and
 * its immediates turned to hex. Each stage relies on the form the one before it leaves. A separate
 * check decides whether a disagreement about the instruction itself is acceptable.
 */
#include "objdump_normalize.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <regex>
#include <sstream>
#include <vector>

namespace armv4t_test {
namespace {

using armv4t::OpKind;

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Only blanks straight after a comma go, so "r1, lsl #2" becomes "r1,lsl #2". The blank inside
// "lsl #2" has to survive, because hex_immediates uses it to recognise a shift amount.
std::string strip_spaces_after_commas(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        out += s[i];
        if (s[i] == ',') {
            while (i + 1 < s.size() && s[i + 1] == ' ') ++i;
        }
    }
    return out;
}

std::string hex_of(std::uint32_t v) {
    std::ostringstream o;
    o << "0x" << std::hex << v;
    return o.str();
}

// Rewrites "#n" immediates (not shift amounts) into "#0x..".
std::string hex_immediates(const std::string& ops, bool signed_offsets) {
    // The hex alternative stands before the decimal one; the other way round "#0x10" would match
    // as "#0" and leave "x10" behind. The optional shift name is part of the match, which is how a
    // shift amount is told from an ordinary immediate.
    static const std::regex imm_re(R"((lsl |lsr |asr |ror )?#(-?)(0x[0-9a-f]+|[0-9]+))");
    std::string out;
    auto begin = std::sregex_iterator(ops.begin(), ops.end(), imm_re);
    std::size_t last = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        out += ops.substr(last, static_cast<std::size_t>(m.position()) - last);
        last = static_cast<std::size_t>(m.position() + m.length());
        const long long magnitude = std::stoll(m[3].str(), nullptr, 0);
        if (m[1].matched) {  // shift amount, decimal; #32 is encoded as 0
            const std::string shift = m[1].str();
            out += shift + "#" + std::to_string((magnitude == 32 && shift != "lsl ") ? 0 : magnitude);
        } else if (signed_offsets) {
            out += "#" + m[2].str() + hex_of(static_cast<std::uint32_t>(magnitude));
        } else {
            // Here a minus sign folds into 32-bit two's complement, so "#-1" becomes
            // "#0xffffffff". The branch above keeps the sign apart, so a memory offset "#-16"
            // becomes "#-0x10".
            const auto value = static_cast<std::uint32_t>(m[2].str().empty() ? magnitude : -magnitude);
            out += "#" + hex_of(value);
        }
    }
    return out + ops.substr(last);
}

// Expects lowercase input. The word boundaries keep "sl" from matching inside "lsl" and "sp"
// inside "spsr".
std::string replace_register_aliases(std::string s) {
    static const std::pair<std::regex, const char*> aliases[] = {
        {std::regex(R"(\bpc\b)"), "r15"}, {std::regex(R"(\blr\b)"), "r14"}, {std::regex(R"(\bsp\b)"), "r13"},
        {std::regex(R"(\bip\b)"), "r12"}, {std::regex(R"(\bfp\b)"), "r11"}, {std::regex(R"(\bsl\b)"), "r10"},
    };
    for (const auto& [re, name] : aliases) s = std::regex_replace(s, re, name);
    return s;
}

// Cuts only at commas outside brackets and braces: "r0,[r1,#4]" yields two parts, while "r0,r1,lsl
// #2" yields three because a shift is a part of its own. Empty input yields an empty vector.
std::vector<std::string> split_operands(const std::string& ops) {
    std::vector<std::string> parts;
    std::string current;
    int depth = 0;
    for (char c : ops) {
        if (c == '[' || c == '{') ++depth;
        if (c == ']' || c == '}') --depth;
        if (c == ',' && depth == 0) {
            parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) parts.push_back(current);
    return parts;
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "," : "") + parts[i];
    return out;
}

struct Mnemonic {
    std::string base;
    std::string cond;
    bool s = false;
};

// Takes the first base in table order whose remainder parses completely as condition and S;
// otherwise the scan moves on. "blt" matches "bl" first, but the leftover "t" is no condition, so
// it ends up as "b" with "lt". A mnemonic that fits no base comes back whole, and
// is_later_architecture needs that for its prefix test.
Mnemonic split_mnemonic(std::string m) {
    static const char* const bases[] = {
        "smlal",  "smull",  "umlal", "umull", "ldrsb", "ldrsh", "ldrbt", "strbt", "bl.hi", "bl.lo", "ldrb",  "strb",
        "ldrsbt", "ldrsht", "ldrht", "strht", "ldrh",  "strh",  "ldrt",  "strt",  "push",  "swpb",  "ldmia", "ldmib",
        "ldmda",  "ldmdb",  "ldmfd", "ldmed", "ldmfa", "ldmea", "stmia", "stmib", "stmda", "stmdb", "stmfd", "stmed",
        "stmfa",  "stmea",  "and",   "eor",   "sub",   "rsb",   "add",   "adc",   "sbc",   "rsc",   "tst",   "teq",
        "cmp",    "cmn",    "orr",   "mov",   "bic",   "mvn",   "ldr",   "str",   "ldm",   "stm",   "swp",   "mul",
        "mla",    "svc",    "swi",   "mrs",   "msr",   "lsl",   "lsr",   "asr",   "ror",   "rrx",   "neg",   "pop",
        "nop",    "blx",    "bx",    "bl",    "b",     "UND"};
    static const char* const conds[] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc", "hi",
                                        "ls", "ge", "lt", "gt", "le", "al", "nv", "hs", "lo"};
    const auto dot = m.find(".n");
    if (dot != std::string::npos && m.compare(0, 3, "bl.") != 0) m.erase(dot);
    for (const char* base : bases) {
        const std::string b = base;
        if (m.compare(0, b.size(), b) != 0) continue;
        std::string rest = m.substr(b.size());
        Mnemonic out{b, "", false};
        // Either s then cond (unified) or cond then s (ours).
        if (!rest.empty() && rest[0] == 's' && (rest.size() == 1 || rest.size() == 3)) {
            // No condition code starts with "s", so a leading "s" followed by nothing or by
            // exactly two letters can be taken as the flag, as in "movseq".
            out.s = true;
            rest.erase(0, 1);
        }
        if (rest.size() >= 2) {
            bool known = false;
            for (const char* c : conds) known = known || rest.compare(0, 2, c) == 0;
            if (!known) continue;
            out.cond = rest.substr(0, 2);
            // Two spellings of one condition must end up as the same text, or equal instructions
            // would compare as different.
            if (out.cond == "hs") out.cond = "cs";
            if (out.cond == "lo") out.cond = "cc";
            if (out.cond == "al") out.cond = "";
            rest.erase(0, 2);
        }
        if (rest == "s") {
            out.s = true;
            rest.clear();
        }
        if (!rest.empty()) continue;
        return out;
    }
    return Mnemonic{m, "", false};
}

std::string expand_ranges(const std::string& list) {
    static const std::regex range_re(R"(r(\d+)-r(\d+))");
    std::smatch m;
    std::string s = list;
    // Each pass replaces one range and searches afresh, since assigning to s invalidates the
    // match. "{r0-r2,r5}" becomes "{r0,r1,r2,r5}"; the replacement holds no hyphen, so the loop
    // ends.
    while (std::regex_search(s, m, range_re)) {
        std::string names;
        for (int r = std::stoi(m[1].str()); r <= std::stoi(m[2].str()); ++r) {
            names += (names.empty() ? "" : ",") + std::string("r") + std::to_string(r);
        }
        s = m.prefix().str() + names + m.suffix().str();
    }
    return s;
}

// Mnemonics of instructions that ARMv4T does not have; their words are
// something else here (often a multiply, PSR transfer or halfword form
// whose ignored bits are set).
const char* const kLaterArchitecture[] = {"movw", "movt",  "umaal", "mls",    "smla", "smul", "smlal", "smlaw", "smulw",
                                          "qadd", "qsub",  "qdadd", "qdsub",  "clz",  "bkpt", "blx",   "bxj",   "ldrd",
                                          "strd", "ldrex", "strex", "pld",    "smc",  "hvc",  "eret",  "ldaex", "stlex",
                                          "lda",  "stl",   "cps",   "setend", "srs",  "rfe",  "udf",   "hlt"};

bool is_later_architecture(const std::string& mnemonic, OpKind ours) {
    const std::string base = split_mnemonic(lower(mnemonic)).base;
    // Has to come before the prefix scan: the table holds "smlal", whose prefix catches forms such
    // as "smlalbb", and a long multiply that both sides name alike must not count as a later
    // instruction.
    if (base == armv4t::op_mnemonic(ours)) return false;
    for (const char* m : kLaterArchitecture) {
        if (base.rfind(m, 0) == 0) return true;
    }
    return false;
}

// Our kinds and objdump's mnemonic bases for words that differ only in
// should-be-one/zero bits, which this decoder does not check.
struct KindDifference {
    // A row accepts any pairing of one kind from the first list with one base from the second.
    std::vector<OpKind> ours;
    std::vector<std::string> objdump_bases;
};
const KindDifference kKindDifferences[] = {
    // S-clear compare space: MRS/MSR here whatever bits 0-15 hold.
    {{OpKind::MRS, OpKind::MSR}, {"tst", "teq", "cmp", "cmn"}},
    // Halfword space with bits 8-11 set in the register form.
    {{OpKind::LDRH, OpKind::STRH, OpKind::LDRSB, OpKind::LDRSH},
     {"and", "eor", "sub", "rsb", "add", "adc", "sbc", "rsc", "tst", "teq", "cmp", "cmn", "orr", "mov", "bic", "mvn"}},
    // S-clear compare space with bits 4 and 7 set: a halfword transfer here.
    {{OpKind::LDRH, OpKind::STRH, OpKind::LDRSB, OpKind::LDRSH}, {"msr", "mrs"}},
};

}  // namespace

Normalized normalize_objdump(const ObjdumpLine& line, bool thumb) {
    std::string mnemonic = line.mnemonic;
    std::string ops = line.operands;
    // Aliases whose real instruction objdump names in its comment.
    if ((mnemonic == "push" || mnemonic == "pop" || mnemonic == "nop") && !line.comment_insn.empty()) {
        const auto space = line.comment_insn.find(' ');
        mnemonic = line.comment_insn.substr(0, space);
        ops = space == std::string::npos ? "" : line.comment_insn.substr(space + 1);
    }
    ops = replace_register_aliases(strip_spaces_after_commas(lower(ops)));
    if (mnemonic == "<UNDEFINED>" || mnemonic == "udf" || lower(ops).find("(undef") != std::string::npos) {
        // Only compare is set here. The base and text stay empty, so a caller has to look at
        // compare before using them.
        Normalized skip;
        skip.compare = Compare::skip;
        return skip;
    }
    if (const auto und = mnemonic.find("<und>"); und != std::string::npos) mnemonic.erase(und, 5);
    if (thumb && (mnemonic == "blx" || mnemonic == "bxns" || mnemonic == "blxns")) mnemonic = "bx";
    Mnemonic m = split_mnemonic(lower(mnemonic));
    std::vector<std::string> parts = split_operands(ops);
    Normalized out;

    static const char* const shifts[] = {"lsl", "lsr", "asr", "ror", "rrx"};
    bool is_shift = false;
    for (const char* s : shifts) is_shift = is_shift || m.base == s;
    const std::string base = m.base;
    if (is_shift) {
        if (base == "rrx") {
            parts = {parts[0], parts[1] + ",rrx"};
        } else if (parts.size() == 2) {  // Thumb register shift: rd, rs
            // With two operands the destination is also the value shifted: "lsl r0,r1" becomes
            // "mov r0,r0,lsl r1". The braced list copies its strings before parts is overwritten,
            // so parts can be read on the right-hand side.
            parts = {parts[0], parts[0] + "," + base + " " + parts[1]};
        } else {
            parts = {parts[0], parts[1] + "," + base + " " + parts[2]};
        }
        m.base = "mov";
    } else if (base == "neg") {
        m.base = "rsb";
        parts = {parts[0], parts[1], "#0"};
    } else if (base == "push" || base == "pop") {
        parts = {std::string("r13!"), parts[0]};
        m.base = base == "push" ? "stm" : "ldm";
    } else if (base.size() == 5 && (base.compare(0, 3, "ldm") == 0 || base.compare(0, 3, "stm") == 0)) {
        m.base = base.substr(0, 3);
    } else if (base == "ldrt" || base == "strt" || base == "ldrbt" || base == "strbt" || base == "ldrht" ||
               base == "strht" || base == "ldrsbt" || base == "ldrsht") {
        m.base = base.substr(0, base.size() - 1);
    } else if (base == "svc") {
        m.base = "swi";
    }
    if (m.base == "ldm" || m.base == "stm") {
        // This refers to the last element of parts, so parts must not grow or shrink within the
        // block.
        std::string& list = parts.back();
        if (!list.empty() && list.back() == '^') {
            list.pop_back();
            parts[0] += "^";
        }
        list = expand_ranges(list);
        if (thumb && parts[0].back() != '!') parts[0] += "!";
    }
    // A reference to the rewritten name, whereas base still holds the one objdump gave: after a
    // "neg", b reads "rsb".
    const std::string& b = m.base;
    if (b == "tst" || b == "teq" || b == "cmp" || b == "cmn") m.s = true;
    const bool three_operand = b == "and" || b == "eor" || b == "sub" || b == "rsb" || b == "add" || b == "adc" ||
                               b == "sbc" || b == "rsc" || b == "orr" || b == "bic" || b == "mul";
    if (three_operand && parts.size() == 2) parts.insert(parts.begin(), parts[0]);

    // Matches an immediate followed by a bare rotation count. "#1,30" becomes "#0x4", since
    // rotating 1 right by 30 equals shifting it left by 2. A zero rotation is handled apart
    // because shifting a 32-bit value by 32 is undefined.
    if (!parts.empty() && parts.size() >= 2 && parts.back().find('#') == std::string::npos &&
        parts[parts.size() - 2].rfind("#", 0) == 0 && std::isdigit(static_cast<unsigned char>(parts.back()[0]))) {
        const auto value = static_cast<std::uint32_t>(std::stoll(parts[parts.size() - 2].substr(1), nullptr, 0));
        const unsigned rot = static_cast<unsigned>(std::stoul(parts.back())) & 31u;
        parts.pop_back();
        parts.back() = "#" + hex_of(rot ? (value >> rot) | (value << (32 - rot)) : value);
    }
    if (b == "b" || b == "bl") {
        // The conversion stops at the first character that is not a hex digit, which drops a
        // trailing symbol. The new text carries no "#", so hex_immediates leaves it alone. A
        // missing operand makes at throw.
        const auto target = static_cast<std::uint32_t>(std::stoul(parts.at(0), nullptr, 16));
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%08x", target);
        parts = {buf};
    } else if (b == "swi") {
        parts = {"#" + hex_of(static_cast<std::uint32_t>(std::stoul(parts.at(0), nullptr, 0)))};
    } else if (b == "msr") {
        std::string& psr = parts[0];
        const auto underscore = psr.find('_');
        std::string letters;
        for (char c : std::string("cxsf")) {
            // The search starts at the underscore so that the "c" and "s" of "cpsr" itself are not
            // taken for field letters. Walking c, x, s, f fixes the output order whatever the
            // input order was.
            if (psr.find(c, underscore) != std::string::npos) letters += c;
        }
        psr = psr.substr(0, underscore + 1) + letters;
        parts.resize(2);  // a shift after the source register is in bits MSR ignores
    }
    const bool memory = b == "ldr" || b == "str" || b == "ldrb" || b == "strb" || b == "ldrh" || b == "strh" ||
                        b == "ldrsb" || b == "ldrsh";
    std::string operands = hex_immediates(join(parts), memory);
    const bool halfword = b == "ldrh" || b == "strh" || b == "ldrsb" || b == "ldrsh";
    out.ignore_writeback_mark = halfword && operands.find("[r15,") != std::string::npos;
    if (memory) {
        // Register offsets: sign always shown, shift not shown.
        static const std::regex reg_offset(R"((\[r\d+\]?),(-?)(r\d+)(,(lsl|lsr|asr|ror) #\d+|,rrx)?)");
        // Depends on hex_immediates having run, since zero is spelled 0x0 only after it. The "$1"
        // puts back a closing bracket, so "[r1,#0x0]" becomes "[r1]"; the end-of-string case
        // covers a post-indexed "[r1],#0x0".
        static const std::regex zero_offset(R"(,#-?0x0(\]|$))");
        operands = std::regex_replace(operands, zero_offset, "$1");
        std::smatch mm;
        // "[r1,r2,lsl #2]" becomes "[r1,+r2]". The optional bracket in the first group also admits
        // the post-indexed "[r1],-r2", which keeps its minus.
        if (std::regex_search(operands, mm, reg_offset)) {
            operands = mm.prefix().str() + mm[1].str() + "," + (mm[2].str().empty() ? "+" : "-") + mm[3].str() +
                       mm.suffix().str();
        }
    }
    if (b == "swp" || b == "swpb" || b == "umull" || b == "umlal" || b == "smull" || b == "smlal") {
        out.compare = Compare::mnemonic_only;
    }
    out.base = m.base;
    out.text = m.base + m.cond + (m.s ? "s" : "") + " " + operands;
    return out;
}

bool is_accepted_kind_difference(const ObjdumpLine& line, const Normalized& normalized, OpKind ours) {
    // Needs the raw mnemonic, because normalisation folds names such as Thumb "blx" into "bx". The
    // table below works on the rewritten base instead, where "lsl" is already "mov".
    if (is_later_architecture(line.mnemonic, ours)) return true;
    for (const KindDifference& k : kKindDifferences) {
        const bool our_side = std::find(k.ours.begin(), k.ours.end(), ours) != k.ours.end();
        const bool their_side =
            std::find(k.objdump_bases.begin(), k.objdump_bases.end(), normalized.base) != k.objdump_bases.end();
        if (our_side && their_side) return true;
    }
    return false;
}

}  // namespace armv4t_test
