#pragma once
// CodeBreaker cheats in the decrypted notation "XXXXXXXX YYYY": parsed once
// when a manifest is read, applied once per frame through a CheatWriter.
// Codes may only write the console's work RAM (EWRAM and IWRAM).
#include <cstdint>
#include <string>
#include <vector>

#include "host/session/mod_session_slots.h"

enum class CodeBreakerKind : std::uint8_t {
    or16,          // 2
    write8,        // 3
    slide,         // 4
    fill,          // 5
    and16,         // 6
    if_equal,      // 7
    write16,       // 8
    if_not_equal,  // A
    if_greater,    // B
    if_less,       // C
    if_buttons,    // D0000020
    add16,         // E
    if_and,        // F
};

struct CodeBreakerCode {
    CodeBreakerKind kind = CodeBreakerKind::write16;
    std::uint32_t address = 0;
    std::uint32_t value = 0;
    std::uint32_t count = 0;               // slide
    std::int32_t step = 0;                 // slide, bytes between writes
    std::int32_t value_increment = 0;      // slide
    std::vector<std::uint16_t> halfwords;  // fill
};

// A cheat of the committed choice: its package, its feature and its codes.
struct ModCheat {
    std::string package_id;
    std::string feature_id;
    std::vector<CodeBreakerCode> codes;
};

// One line's two words; false unless the line is exactly that form.
bool parse_codebreaker_words(const std::string& line, std::uint32_t* address_word, std::uint32_t* value);

// Replaces *out on success; on failure *out is untouched and *error (when
// given) reads "CodeBreaker line n: ..." with n counted from 1 in `lines`.
bool parse_codebreaker_codes(const std::vector<std::string>& lines, std::vector<CodeBreakerCode>* out,
                             std::string* error);

void apply_codebreaker_codes(const std::vector<CodeBreakerCode>& codes, const CheatWriter& writer);

// The cheats the session applies: the committed choice's list.
std::vector<ModCheat>& mod_active_cheats();

std::size_t gba_mod_active_cheat_count();
void gba_mod_apply_cheats(CheatWriter writer);
std::vector<std::string> gba_mod_active_cheat_names();

// Hands the three cheat functions to the session's mod slots.
void install_mod_cheat_slots();
