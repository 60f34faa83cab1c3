// CodeBreaker parsing and application.
#include "mods/cheats/codebreaker.h"

#include <utility>

namespace {

struct Region {
    std::uint64_t begin;
    std::uint64_t end;  // one past the last byte
};

// The GBA's 256 KiB and 32 KiB of work RAM at their base addresses only. Mirrored addresses are
// refused: 0x02040000 already lies outside.
constexpr Region kEwram{0x02000000, 0x02040000};
constexpr Region kIwram{0x03000000, 0x03008000};

// The work-RAM region that holds the byte at `address`, or null.
const Region* region_of(std::uint64_t address) {
    for (const Region* r : {&kEwram, &kIwram})
        if (address >= r->begin && address < r->end) return r;
    return nullptr;
}

// Every byte of [address, address + size) lies in one work-RAM region.
// 64-bit sums, so no address field or step can wrap into RAM.
bool span_inside(std::uint64_t address, std::uint64_t size) {
    const Region* r = region_of(address);
    // region_of has placed `address` below r->end, so the subtraction cannot wrap. Comparing
    // against the room left also avoids adding `size` to the address.
    return r && size <= r->end - address;
}

bool halfword_inside(std::uint32_t address) { return (address & 1) == 0 && span_inside(address, 2); }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// Reads exactly `digits` hex digits and leaves `at` behind them. On failure `out` is untouched but
// `at` may have moved, so a caller has to give up on the line.
bool take_hex(const std::string& s, std::size_t& at, int digits, std::uint32_t& out) {
    std::uint32_t v = 0;
    for (int i = 0; i < digits; ++i, ++at) {
        if (at >= s.size()) return false;
        const int d = hex_digit(s[at]);
        if (d < 0) return false;
        v = v << 4 | static_cast<std::uint32_t>(d);
    }
    out = v;
    return true;
}

// Shared by the parser, which refuses a list ending in a condition, and by the apply loop, which
// lets a condition decide about the next code. A new condition kind must be added here and in
// condition_holds, or it would be handled as a write.
bool is_condition(CodeBreakerKind k) {
    switch (k) {
        case CodeBreakerKind::if_equal:
        case CodeBreakerKind::if_not_equal:
        case CodeBreakerKind::if_greater:
        case CodeBreakerKind::if_less:
        case CodeBreakerKind::if_buttons:
        case CodeBreakerKind::if_and: return true;
        default: return false;
    }
}

// `message` is not owned and must outlive the parse; the parser passes string literals.
struct Failure {
    std::size_t line;  // 1-based
    const char* message;
};

constexpr const char* kHexWords = "expected \"XXXXXXXX YYYY\" hex words";
constexpr const char* kHalfwordOutside = "address is outside EWRAM/IWRAM or misaligned";

// Turns text lines into codes, one code per round, where slide and fill use more than one line. It
// keeps a reference to the lines, so they must outlive the parser.
class CodeParser {
public:
    explicit CodeParser(const std::vector<std::string>& lines) : lines_(lines) {}

    bool run(std::vector<CodeBreakerCode>& codes, Failure& fail) {
        if (lines_.empty()) return failed(fail, 1, "no codes");
        // The loop has no step of its own: each successful path through one_code, slide or fill
        // must move i_ past the lines it used, or the loop would not end.
        for (i_ = 0; i_ < lines_.size();) {
            std::uint32_t word = 0, value = 0;
            if (!parse_codebreaker_words(lines_[i_], &word, &value)) return failed(fail, i_ + 1, kHexWords);
            if (!one_code(word, value, codes, fail)) return false;
        }
        // Lines of type 0 and 1 are accepted but add no code, so a list of nothing else ends here.
        if (codes.empty()) return failed(fail, lines_.size(), "no code has an effect");
        // Tests the last code kept, not the last line, so a condition followed only by ignored
        // lines is refused too.
        if (is_condition(codes.back().kind))
            return failed(fail, lines_.size(), "conditional is not followed by a code");
        return true;
    }

private:
    static bool failed(Failure& fail, std::size_t line, const char* message) {
        fail = {line, message};
        return false;
    }

    // The top four bits pick the type and the other 28 are the address: 33001234 00FF is type 3 at
    // 0x03001234. The single-line types share the push at the end, while slide and fill push their
    // own code.
    bool one_code(std::uint32_t word, std::uint32_t value, std::vector<CodeBreakerCode>& codes, Failure& fail) {
        const std::size_t line = i_ + 1;
        const std::uint32_t type = word >> 28;
        const std::uint32_t address = word & 0x0FFFFFFF;
        CodeBreakerCode code;
        code.address = address;
        code.value = value;
        switch (type) {
            case 0x0:
            case 0x1: ++i_; return true;
            case 0x3:
                // A byte write may go to an odd address, so only the region is checked.
                if (!region_of(address)) return failed(fail, line, "address is outside EWRAM/IWRAM");
                code.kind = CodeBreakerKind::write8;
                code.value = value & 0xFF;
                break;
            case 0x4: return slide(code, codes, fail);
            case 0x5: return fill(code, codes, fail);
            case 0x9:
                return failed(fail, line, "encrypted CodeBreaker codes are not supported; use the decrypted codes");
            case 0xD:
                // The whole word is compared because this type carries no RAM address. Its value
                // is the key mask that condition_holds tests.
                if (word != 0xD0000020) return failed(fail, line, "only the D0000020 button conditional is supported");
                code.kind = CodeBreakerKind::if_buttons;
                // KEYINPUT, the GBA's key register. It is outside work RAM, so this code does not
                // go through the address checks.
                code.address = 0x04000130;
                break;
            default: {
                // Indexed by type. The entries for types 0, 1, 3, 4, 5, 9 and D only keep the
                // positions right, because their own cases above catch them first.
                static constexpr CodeBreakerKind kHalfwordKinds[16] = {
                    CodeBreakerKind::write16, CodeBreakerKind::write16,      CodeBreakerKind::or16,
                    CodeBreakerKind::write8,  CodeBreakerKind::slide,        CodeBreakerKind::fill,
                    CodeBreakerKind::and16,   CodeBreakerKind::if_equal,     CodeBreakerKind::write16,
                    CodeBreakerKind::write16, CodeBreakerKind::if_not_equal, CodeBreakerKind::if_greater,
                    CodeBreakerKind::if_less, CodeBreakerKind::if_buttons,   CodeBreakerKind::add16,
                    CodeBreakerKind::if_and,
                };
                if (!halfword_inside(address)) return failed(fail, line, kHalfwordOutside);
                code.kind = kHalfwordKinds[type];
                break;
            }
        }
        codes.push_back(std::move(code));
        ++i_;
        return true;
    }

    // 4AAAAAAA VVVV then IIIICCCC SSSS.
    bool slide(CodeBreakerCode& code, std::vector<CodeBreakerCode>& codes, Failure& fail) {
        const std::size_t line = i_ + 1;
        if (i_ + 1 >= lines_.size()) return failed(fail, line, "slide code is missing its continuation line");
        std::uint32_t word = 0, step = 0;
        if (!parse_codebreaker_words(lines_[i_ + 1], &word, &step)) return failed(fail, line + 1, kHexWords);
        // The continuation word holds the value increment in its high half and the count in its
        // low half. 00010003 0004 means three writes, the value growing by 1 and the address by 4.
        const std::uint32_t count = word & 0xFFFF;
        // With fewer than two writes the step never reaches a written address, so an odd one is
        // accepted.
        if (count >= 2 && (step & 1) != 0) return failed(fail, line + 1, "slide address step must be even");
        if (!halfword_inside(code.address)) return failed(fail, line, kHalfwordOutside);
        // The last write must stay in the first one's region; 64-bit, so a
        // large step times a large count cannot wrap back into RAM.
        if (count >= 2) {
            // One past the last halfword: from 0x02000000 with step 4 and count 3 this is
            // 0x02000000 + 4 * 2 + 2 = 0x0200000A. The step is never negative, so checking the
            // upper end is enough.
            const std::uint64_t last_end = std::uint64_t{code.address} + std::uint64_t{step} * (count - 1) + 2;
            if (last_end > region_of(code.address)->end)
                return failed(fail, line, "slide leaves its EWRAM/IWRAM region");
        }
        code.kind = CodeBreakerKind::slide;
        code.count = count;
        // Step and increment come from 16-bit fields, so both stay between 0 and 65535.
        code.step = static_cast<std::int32_t>(step);
        code.value_increment = static_cast<std::int32_t>(word >> 16);
        codes.push_back(std::move(code));
        i_ += 2;
        return true;
    }

    // 5AAAAAAA NNNN then data lines of up to three halfwords each.
    bool fill(CodeBreakerCode& code, std::vector<CodeBreakerCode>& codes, Failure& fail) {
        const std::size_t line = i_ + 1;
        const std::uint32_t n = code.value;
        if (n == 0) return failed(fail, line, "fill list has no halfwords");
        // The full span is checked before any data line is read, and apply_write relies on it. At
        // 0x0203FFFC two halfwords just fit, three do not.
        if ((code.address & 1) != 0 || !span_inside(code.address, std::uint64_t{n} * 2))
            return failed(fail, line, "fill list leaves its EWRAM/IWRAM region or is misaligned");
        std::size_t next = i_ + 1;
        while (code.halfwords.size() < n) {
            if (next >= lines_.size()) return failed(fail, line, "fill list is missing data lines");
            std::uint32_t word = 0, last = 0;
            if (!parse_codebreaker_words(lines_[next], &word, &last)) return failed(fail, next + 1, kHexWords);
            // Bytes in the order the digits are written: "1122" is 0x11, 0x22.
            const std::uint32_t parts[3] = {word >> 16, word & 0xFFFF, last};
            for (std::uint32_t p : parts) {
                // The last data line may hold more than is needed: with n = 4 the second line
                // gives one halfword and its other two are dropped, though the line must still
                // parse.
                if (code.halfwords.size() == n) break;
                // Swapped because the GBA is little-endian: 0x1122 is kept as 0x2211, which puts
                // 0x11 at the lower address.
                code.halfwords.push_back(static_cast<std::uint16_t>((p >> 8) | (p & 0xFF) << 8));
            }
            ++next;
        }
        code.kind = CodeBreakerKind::fill;
        code.value = 0;
        code.count = n;
        codes.push_back(std::move(code));
        // Continues behind the last data line; otherwise the data would be parsed as codes.
        i_ = next;
        return true;
    }

    const std::vector<std::string>& lines_;
    // Index of the line that starts the current code, from 0; reported line numbers add 1.
    std::size_t i_ = 0;
};

// True when the condition holds (and for every write code).
bool condition_holds(const CodeBreakerCode& c, const CheatWriter& w) {
    const std::uint32_t v = c.value;
    switch (c.kind) {
        case CodeBreakerKind::if_equal: return w.read16(w.user_data, c.address) == v;
        case CodeBreakerKind::if_not_equal: return w.read16(w.user_data, c.address) != v;
        case CodeBreakerKind::if_greater: return w.read16(w.user_data, c.address) > v;
        case CodeBreakerKind::if_less: return w.read16(w.user_data, c.address) < v;
        // A pressed key reads as 0, so this holds when all keys in the mask are down. A mask of 0
        // holds at every test.
        case CodeBreakerKind::if_buttons: return (w.read16(w.user_data, c.address) & v) == 0;  // active-low keys
        case CodeBreakerKind::if_and: return (w.read16(w.user_data, c.address) & v) != 0;
        default: return true;
    }
}

// Checks no addresses itself: it depends on the parser having accepted each code's full range.
void apply_write(const CodeBreakerCode& c, const CheatWriter& w) {
    // Keeps the low 16 bits, so sums wrap: add16 of 2 to 0xFFFF writes 0x0001, and a slide's
    // growing value wraps the same way.
    const auto h = [](std::uint32_t x) { return static_cast<std::uint16_t>(x); };
    switch (c.kind) {
        case CodeBreakerKind::or16:
            w.write16(w.user_data, c.address, h(c.value | w.read16(w.user_data, c.address)));
            break;
        case CodeBreakerKind::and16:
            w.write16(w.user_data, c.address, h(c.value & w.read16(w.user_data, c.address)));
            break;
        case CodeBreakerKind::add16:
            w.write16(w.user_data, c.address, h(c.value + w.read16(w.user_data, c.address)));
            break;
        case CodeBreakerKind::write16: w.write16(w.user_data, c.address, h(c.value)); break;
        case CodeBreakerKind::write8: w.write8(w.user_data, c.address, static_cast<std::uint8_t>(c.value)); break;
        case CodeBreakerKind::slide: {
            std::uint32_t address = c.address, value = c.value;
            // A count of 0 writes nothing. The address moves once more after the last write, but
            // that address is not used.
            for (std::uint32_t k = 0; k < c.count; ++k) {
                w.write16(w.user_data, address, h(value));
                address += static_cast<std::uint32_t>(c.step);
                value += static_cast<std::uint32_t>(c.value_increment);
            }
            break;
        }
        case CodeBreakerKind::fill:
            for (std::size_t k = 0; k < c.halfwords.size(); ++k)
                w.write16(w.user_data, c.address + static_cast<std::uint32_t>(2 * k), c.halfwords[k]);
            break;
        default: break;
    }
}

}  // namespace

// Accepts blanks before, between and after the words but does not require them: "330000000001"
// reads as 33000000 and 0001. Either output may be null, and neither is written unless the whole
// line fits.
bool parse_codebreaker_words(const std::string& line, std::uint32_t* address_word, std::uint32_t* value) {
    std::size_t at = 0;
    while (at < line.size() && blank(line[at])) ++at;
    std::uint32_t word = 0, v = 0;
    if (!take_hex(line, at, 8, word)) return false;
    while (at < line.size() && blank(line[at])) ++at;
    if (!take_hex(line, at, 4, v)) return false;
    while (at < line.size() && blank(line[at])) ++at;
    if (at != line.size()) return false;
    if (address_word) *address_word = word;
    if (value) *value = v;
    return true;
}

// Works on a local list, so on failure `out` keeps its old content. Either pointer may be null,
// and with a null `out` the call only checks the lines.
bool parse_codebreaker_codes(const std::vector<std::string>& lines, std::vector<CodeBreakerCode>* out,
                             std::string* error) {
    std::vector<CodeBreakerCode> codes;
    Failure fail{0, nullptr};
    if (!CodeParser(lines).run(codes, fail)) {
        if (error) *error = "CodeBreaker line " + std::to_string(fail.line) + ": " + fail.message;
        return false;
    }
    if (out) *out = std::move(codes);
    return true;
}

void apply_codebreaker_codes(const std::vector<CodeBreakerCode>& codes, const CheatWriter& writer) {
    // One missing callback makes the whole call do nothing, rather than stopping halfway through
    // the list.
    if (!writer.read16 || !writer.write8 || !writer.write16) return;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const CodeBreakerCode& c = codes[i];
        if (is_condition(c.kind)) {
            // A failed test skips exactly one code, unevaluated whatever it is.
            if (!condition_holds(c, writer)) ++i;
            continue;
        }
        // Codes run in list order, so a later condition sees what earlier writes in the same call
        // have changed.
        apply_write(c, writer);
    }
}
