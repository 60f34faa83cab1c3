#pragma once
// One decoded ARMv4T instruction (ARM or Thumb) and the queries on its
// operation kind. Every user of guest instructions works from this record,
// never from raw bits, so its fields and encodings are a fixed contract.
#include <cstdint>

namespace armv4t {

// Operation kinds. Data-processing kinds are the ARM opcode plus one, so
// AND..MVN keep the architectural opcode order.
enum class OpKind : std::uint16_t {
    UND = 0,
    AND = 1,
    EOR = 2,
    SUB = 3,
    RSB = 4,
    ADD = 5,
    ADC = 6,
    SBC = 7,
    RSC = 8,
    TST = 9,
    TEQ = 10,
    CMP = 11,
    CMN = 12,
    ORR = 13,
    MOV = 14,
    BIC = 15,
    MVN = 16,
    B = 17,
    BL = 18,
    BX = 19,
    BLX = 20,    // no decoder produces it
    BL_HI = 21,  // first half of a Thumb BL pair
    BL_LO = 22,  // second half of a Thumb BL pair
    LDR = 23,
    STR = 24,
    LDRB = 25,
    STRB = 26,
    LDRH = 27,
    STRH = 28,
    LDRSB = 29,
    LDRSH = 30,
    LDM = 31,
    STM = 32,
    SWP = 33,
    SWPB = 34,
    MUL = 35,
    MLA = 36,
    UMULL = 37,
    UMLAL = 38,
    SMULL = 39,
    SMLAL = 40,
    SWI = 41,
    MRS = 42,
    MSR = 43,
};

inline constexpr std::uint32_t kOpKindCount = 44;

// The data-processing kinds that write rd: all sixteen but the four compares.
constexpr bool writes_alu_result(OpKind op) {
    return op >= OpKind::AND && op <= OpKind::MVN && !(op >= OpKind::TST && op <= OpKind::CMN);
}

// Shift types of ShiftedRegister::shift_type.
inline constexpr std::uint8_t kShiftLsl = 0;
inline constexpr std::uint8_t kShiftLsr = 1;
inline constexpr std::uint8_t kShiftAsr = 2;
inline constexpr std::uint8_t kShiftRor = 3;
inline constexpr std::uint8_t kShiftRrx = 4;

// ShifterOperand::imm_carry value meaning "no rotation: carry is the C flag".
inline constexpr std::uint32_t kImmCarryFromFlag = 2;

// Condition field values used by the decoders.
inline constexpr std::uint8_t kCondAlways = 14;
inline constexpr std::uint8_t kCondNever = 15;

struct ShiftedRegister {
    std::uint8_t rm = 0;
    std::uint8_t shift_type = 0;         // kShiftLsl .. kShiftRrx
    std::uint8_t shift_by_register = 0;  // 1: amount is the low byte of register shift_amount
    std::uint8_t shift_amount = 0;       // 0-31 as encoded (LSR/ASR #0 mean 32), or a register number
};

struct ShifterOperand {
    std::uint8_t is_register = 0;  // 1: `reg`; 0: immediate
    std::uint32_t imm = 0;         // already rotated
    std::uint32_t imm_carry = 0;   // 0/1: bit 31 of a rotated imm; 2: no rotation (carry = C)
    ShiftedRegister reg{};
};

struct MemoryOperand {
    std::uint8_t rn = 0;
    std::uint8_t pre_index = 0;
    std::uint8_t up = 0;
    std::uint8_t writeback = 0;  // ARM: P clear or W set; Thumb: always 0
    std::uint8_t byte = 0;       // B bit of the word/byte forms only
    std::uint8_t register_offset = 0;
    std::uint32_t imm = 0;  // already scaled
    ShiftedRegister reg{};  // never shift_by_register
};

struct BlockTransfer {
    std::uint8_t rn = 0;
    std::uint8_t pre_index = 0;
    std::uint8_t up = 0;
    std::uint8_t user_bank = 0;  // S bit (^)
    std::uint8_t writeback = 0;
    std::uint8_t load = 0;
    std::uint16_t register_list = 0;
};

// A field that an instruction class does not use stays 0. Aligned to 16 so
// that clearing it takes whole aligned stores that never split a cache line.
struct alignas(16) DecodedInsn {
    std::uint32_t address = 0;
    std::uint8_t thumb = 0;  // size is 2 (Thumb) or 4 (ARM) bytes
    std::uint32_t raw = 0;   // Thumb: the halfword, zero-extended
    std::uint8_t cond = 0;   // 0 EQ .. 14 AL, 15 NV
    OpKind op = OpKind::UND;
    std::uint8_t set_flags = 0;
    std::uint8_t rd = 0;  // long multiplies: RdHi
    std::uint8_t rn = 0;  // MUL/MLA: accumulator; long multiplies: RdLo; SWP: address
    std::uint8_t rs = 0;  // multiplier register
    std::uint8_t rm = 0;  // multiplies, SWP; BX target
    ShifterOperand operand2{};
    MemoryOperand mem{};
    BlockTransfer block{};
    std::uint32_t branch_target = 0;  // first Thumb BL half: the value placed in LR
    std::uint8_t link = 0;
    std::uint8_t exchange = 0;
    std::uint32_t aux_imm = 0;    // SWI comment; second Thumb BL half: low offset x 2
    std::uint8_t psr_fields = 0;  // MSR mask: bit 0 c, 1 x, 2 s, 3 f
    std::uint8_t use_spsr = 0;
    std::uint8_t ends_block = 0;
    std::uint8_t is_call = 0;
    std::uint8_t is_return = 0;
    std::uint8_t indirect = 0;
    std::uint8_t writes_pc = 0;
    std::uint8_t undefined = 0;
};

namespace detail {

inline constexpr const char* kOpMnemonics[kOpKindCount] = {
    "UND",   "and",  "eor", "sub",  "rsb",   "add",   "adc",   "sbc",   "rsc",   "tst", "teq",
    "cmp",   "cmn",  "orr", "mov",  "bic",   "mvn",   "b",     "bl",    "bx",    "blx", "bl.hi",
    "bl.lo", "ldr",  "str", "ldrb", "strb",  "ldrh",  "strh",  "ldrsb", "ldrsh", "ldm", "stm",
    "swp",   "swpb", "mul", "mla",  "umull", "umlal", "smull", "smlal", "swi",   "mrs", "msr",
};

inline constexpr std::uint8_t kOpBaseCycles[kOpKindCount] = {
    1,                                               // UND
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // data processing
    3, 3, 3, 3, 1, 3,                                // b bl bx blx bl.hi bl.lo
    2, 1, 2, 1, 2, 1, 2, 2,                          // ldr str ldrb strb ldrh strh ldrsb ldrsh
    2, 1,                                            // ldm stm
    2, 2,                                            // swp swpb
    1, 1, 1, 1, 1, 1,                                // multiplies
    3,                                               // swi
    1, 1,                                            // mrs msr
};

}  // namespace detail

// Lower-case mnemonic of a kind ("UND" for 0); "?" out of range.
inline constexpr const char* op_mnemonic(OpKind kind) {
    const auto k = static_cast<std::uint32_t>(kind);
    return k < kOpKindCount ? detail::kOpMnemonics[k] : "?";
}

// Base cycles of a kind: 2 for loads, LDM and swaps; 3 for branches and
// SWI; 1 otherwise (also out of range).
inline constexpr std::uint32_t op_base_cycles(OpKind kind) {
    const auto k = static_cast<std::uint32_t>(kind);
    return k < kOpKindCount ? detail::kOpBaseCycles[k] : 1u;
}

// Loads, stores, block transfers and multiplies (not the swaps).
inline constexpr bool op_is_memory_or_multiply(OpKind kind) {
    const auto k = static_cast<std::uint32_t>(kind);
    return (k >= 23 && k <= 32) || (k >= 35 && k <= 40);
}

// Base plus the ARMv4 multiplier early-termination count (1-4) of the
// multiplier's significant bytes; signed_rule also ends on all-ones bytes.
inline constexpr std::uint32_t multiply_cycles(std::uint32_t multiplier, bool signed_rule, std::uint32_t base) {
    std::uint32_t m;
    if (signed_rule) {
        if (multiplier >= 0xFFFFFF00u || multiplier < 0x100u) {
            m = 1;
        } else if (multiplier >= 0xFFFF0000u || multiplier < 0x10000u) {
            m = 2;
        } else if (multiplier >= 0xFF000000u || multiplier <= 0xFFFFFFu) {
            m = 3;
        } else {
            m = 4;
        }
    } else if (multiplier < 0x100u) {
        m = 1;
    } else if (multiplier < 0x10000u) {
        m = 2;
    } else if (multiplier <= 0xFFFFFFu) {
        m = 3;
    } else {
        m = 4;
    }
    return base + m;
}

// Size in bytes of the instruction the record describes.
inline constexpr std::uint32_t insn_size(const DecodedInsn& insn) { return insn.thumb ? 2u : 4u; }

}  // namespace armv4t
