#!/usr/bin/env bash
# Scoped enumerators in one style: lower_snake_case. Enums whose enumerators are
# fixed elsewhere keep theirs (armv4t::OpKind, gba::MemoryRegion, gba::SaveType).
# Every pattern matches only an old spelling, so running this again changes
# nothing; files are rewritten only when they mention the enum.
set -euo pipefail
cd "$(git -C "$(dirname "$0")" rev-parse --show-toplevel)"

# in_files REGEX: the tracked text files under src, tests and bench matching REGEX.
in_files() { git ls-files -z src tests bench | xargs -0 grep -lIE "$1" || true; }

# rename REGEX SED-EXPRESSION...: applies the expressions to the files matching
# REGEX; a file is replaced only when its text changes, so builds stay current.
rename() {
    local find=$1 file tmp
    shift
    while IFS= read -r file; do
        [ -n "$file" ] || continue
        tmp=$(mktemp)
        sed -E "$@" "$file" > "$tmp"
        if cmp -s "$tmp" "$file"; then rm -f "$tmp"; else cat "$tmp" > "$file" && rm -f "$tmp"; fi
    done <<< "$(in_files "$find")"
}

# Op (bench/bus.cpp)
rename '\bOp::(Read32|Read16|Read8|Write32|Write16|Write8)\b|enum class Op\b' \
    -e 's/\bOp::Read32\b/Op::read32/g' \
    -e 's/\bOp::Read16\b/Op::read16/g' \
    -e 's/\bOp::Read8\b/Op::read8/g' \
    -e 's/\bOp::Write32\b/Op::write32/g' \
    -e 's/\bOp::Write16\b/Op::write16/g' \
    -e 's/\bOp::Write8\b/Op::write8/g' \
    -e '/enum class Op\b/ s/([{,] *)Read32\b/\1read32/' \
    -e '/enum class Op\b/ s/([{,] *)Read16\b/\1read16/' \
    -e '/enum class Op\b/ s/([{,] *)Read8\b/\1read8/' \
    -e '/enum class Op\b/ s/([{,] *)Write32\b/\1write32/' \
    -e '/enum class Op\b/ s/([{,] *)Write16\b/\1write16/' \
    -e '/enum class Op\b/ s/([{,] *)Write8\b/\1write8/'

# Mode (bench/interp.cpp)
rename '\bMode::(Fused|Decode|Cached|DecodeVirtual)\b|enum class Mode\b' \
    -e 's/\bMode::Fused\b/Mode::fused/g' \
    -e 's/\bMode::Decode\b/Mode::decode/g' \
    -e 's/\bMode::Cached\b/Mode::cached/g' \
    -e 's/\bMode::DecodeVirtual\b/Mode::decode_virtual/g' \
    -e '/enum class Mode\b/ s/([{,] *)Fused\b/\1fused/' \
    -e '/enum class Mode\b/ s/([{,] *)Decode\b/\1decode/' \
    -e '/enum class Mode\b/ s/([{,] *)Cached\b/\1cached/' \
    -e '/enum class Mode\b/ s/([{,] *)DecodeVirtual\b/\1decode_virtual/'

# ArmClass (src/armv4t/decoder_arm.cpp)
rename '\bArmClass::(Undefined|DataProcessing|BxOrPsr|Branch|Swi|Block|Single|Halfword|Swap|Multiply|MultiplyLong|Psr)\b|enum class ArmClass\b' \
    -e 's/\bArmClass::Undefined\b/ArmClass::undefined/g' \
    -e 's/\bArmClass::DataProcessing\b/ArmClass::data_processing/g' \
    -e 's/\bArmClass::BxOrPsr\b/ArmClass::bx_or_psr/g' \
    -e 's/\bArmClass::Branch\b/ArmClass::branch/g' \
    -e 's/\bArmClass::Swi\b/ArmClass::swi/g' \
    -e 's/\bArmClass::Block\b/ArmClass::block/g' \
    -e 's/\bArmClass::Single\b/ArmClass::single/g' \
    -e 's/\bArmClass::Halfword\b/ArmClass::halfword/g' \
    -e 's/\bArmClass::Swap\b/ArmClass::swap/g' \
    -e 's/\bArmClass::Multiply\b/ArmClass::multiply/g' \
    -e 's/\bArmClass::MultiplyLong\b/ArmClass::multiply_long/g' \
    -e 's/\bArmClass::Psr\b/ArmClass::psr/g' \
    -e '/enum class ArmClass\b/,/^\};/ s/^( *)Undefined,/\1undefined,/' \
    -e '/enum class ArmClass\b/,/^\};/ s/^( *)DataProcessing,/\1data_processing,/' \
    -e '/enum class ArmClass\b/,/^\};/ s/^( *)BxOrPsr,/\1bx_or_psr,/' \
    -e '/enum class ArmClass\b/,/^\};/ s/^( *)Branch,/\1branch,/' \
    -e '/enum class ArmClass\b/,/^\};/ s/^( *)Swi,/\1swi,/' \
    -e '/enum class ArmClass\b/,/^\};/ s/^( *)Block,/\1block,/' \
    -e '/enum class ArmClass\b/,/^\};/ s/^( *)Single,/\1single,/' \
    -e '/enum class ArmClass\b/,/^\};/ s/^( *)Halfword,/\1halfword,/' \
    -e '/enum class ArmClass\b/,/^\};/ s/^( *)Swap,/\1swap,/' \
    -e '/enum class ArmClass\b/,/^\};/ s/^( *)Multiply,/\1multiply,/' \
    -e '/enum class ArmClass\b/,/^\};/ s/^( *)MultiplyLong,/\1multiply_long,/' \
    -e '/enum class ArmClass\b/,/^\};/ s/^( *)Psr,/\1psr,/'

# ArmRoute (src/armv4t/decoder_arm_routes.h)
rename '\bArmRoute::(DpRegister|DpImmediate|PsrRegister|PsrImmediate|SingleImmediate|SingleRegister|Block|Branch|Swi|Undefined)\b|enum class ArmRoute\b' \
    -e 's/\bArmRoute::DpRegister\b/ArmRoute::dp_register/g' \
    -e 's/\bArmRoute::DpImmediate\b/ArmRoute::dp_immediate/g' \
    -e 's/\bArmRoute::PsrRegister\b/ArmRoute::psr_register/g' \
    -e 's/\bArmRoute::PsrImmediate\b/ArmRoute::psr_immediate/g' \
    -e 's/\bArmRoute::SingleImmediate\b/ArmRoute::single_immediate/g' \
    -e 's/\bArmRoute::SingleRegister\b/ArmRoute::single_register/g' \
    -e 's/\bArmRoute::Block\b/ArmRoute::block/g' \
    -e 's/\bArmRoute::Branch\b/ArmRoute::branch/g' \
    -e 's/\bArmRoute::Swi\b/ArmRoute::swi/g' \
    -e 's/\bArmRoute::Undefined\b/ArmRoute::undefined/g' \
    -e '/enum class ArmRoute\b/,/^\};/ s/^( *)DpRegister,/\1dp_register,/' \
    -e '/enum class ArmRoute\b/,/^\};/ s/^( *)DpImmediate,/\1dp_immediate,/' \
    -e '/enum class ArmRoute\b/,/^\};/ s/^( *)PsrRegister,/\1psr_register,/' \
    -e '/enum class ArmRoute\b/,/^\};/ s/^( *)PsrImmediate,/\1psr_immediate,/' \
    -e '/enum class ArmRoute\b/,/^\};/ s/^( *)SingleImmediate,/\1single_immediate,/' \
    -e '/enum class ArmRoute\b/,/^\};/ s/^( *)SingleRegister,/\1single_register,/' \
    -e '/enum class ArmRoute\b/,/^\};/ s/^( *)Block,/\1block,/' \
    -e '/enum class ArmRoute\b/,/^\};/ s/^( *)Branch,/\1branch,/' \
    -e '/enum class ArmRoute\b/,/^\};/ s/^( *)Swi,/\1swi,/' \
    -e '/enum class ArmRoute\b/,/^\};/ s/^( *)Undefined,/\1undefined,/'

# ThumbClass (src/armv4t/decoder_thumb_routes.h)
# The interpreter's fast-path macro pastes its first argument after ThumbClass::.
rename '\bThumbClass::(Undefined|ShiftImmediate|AddSubtract|ImmediateAlu|Alu|HiRegister|PcRelativeLoad|TransferRegister|TransferSigned|TransferImmediate|HalfwordImmediate|SpRelative|LoadAddress|AdjustSp|PushPop|Block|ConditionalBranch|Swi|Branch|BranchLink)\b|enum class ThumbClass\b|QUENLO_THUMB_FAST\((Undefined|ShiftImmediate|AddSubtract|ImmediateAlu|Alu|HiRegister|PcRelativeLoad|TransferRegister|TransferSigned|TransferImmediate|HalfwordImmediate|SpRelative|LoadAddress|AdjustSp|PushPop|Block|ConditionalBranch|Swi|Branch|BranchLink),' \
    -e 's/\bThumbClass::Undefined\b/ThumbClass::undefined/g' \
    -e 's/\bThumbClass::ShiftImmediate\b/ThumbClass::shift_immediate/g' \
    -e 's/\bThumbClass::AddSubtract\b/ThumbClass::add_subtract/g' \
    -e 's/\bThumbClass::ImmediateAlu\b/ThumbClass::immediate_alu/g' \
    -e 's/\bThumbClass::Alu\b/ThumbClass::alu/g' \
    -e 's/\bThumbClass::HiRegister\b/ThumbClass::hi_register/g' \
    -e 's/\bThumbClass::PcRelativeLoad\b/ThumbClass::pc_relative_load/g' \
    -e 's/\bThumbClass::TransferRegister\b/ThumbClass::transfer_register/g' \
    -e 's/\bThumbClass::TransferSigned\b/ThumbClass::transfer_signed/g' \
    -e 's/\bThumbClass::TransferImmediate\b/ThumbClass::transfer_immediate/g' \
    -e 's/\bThumbClass::HalfwordImmediate\b/ThumbClass::halfword_immediate/g' \
    -e 's/\bThumbClass::SpRelative\b/ThumbClass::sp_relative/g' \
    -e 's/\bThumbClass::LoadAddress\b/ThumbClass::load_address/g' \
    -e 's/\bThumbClass::AdjustSp\b/ThumbClass::adjust_sp/g' \
    -e 's/\bThumbClass::PushPop\b/ThumbClass::push_pop/g' \
    -e 's/\bThumbClass::Block\b/ThumbClass::block/g' \
    -e 's/\bThumbClass::ConditionalBranch\b/ThumbClass::conditional_branch/g' \
    -e 's/\bThumbClass::Swi\b/ThumbClass::swi/g' \
    -e 's/\bThumbClass::Branch\b/ThumbClass::branch/g' \
    -e 's/\bThumbClass::BranchLink\b/ThumbClass::branch_link/g' \
    -e '/enum class ThumbClass\b/,/^\};/ s/^( *)Undefined,/\1undefined,/' \
    -e '/enum class ThumbClass\b/,/^\};/ s/^( *)ShiftImmediate,/\1shift_immediate,/' \
    -e '/enum class ThumbClass\b/,/^\};/ s/^( *)AddSubtract,/\1add_subtract,/' \
    -e '/enum class ThumbClass\b/,/^\};/ s/^( *)ImmediateAlu,/\1immediate_alu,/' \
    -e '/enum class ThumbClass\b/,/^\};/ s/^( *)Alu,/\1alu,/' \
    -e '/enum class ThumbClass\b/,/^\};/ s/^( *)HiRegister,/\1hi_register,/' \
    -e '/enum class ThumbClass\b/,/^\};/ s/^( *)PcRelativeLoad,/\1pc_relative_load,/' \
    -e '/enum class ThumbClass\b/,/^\};/ s/^( *)TransferRegister,/\1transfer_register,/' \
    -e '/enum class ThumbClass\b/,/^\};/ s/^( *)TransferSigned,/\1transfer_signed,/' \
    -e '/enum class ThumbClass\b/,/^\};/ s/^( *)TransferImmediate,/\1transfer_immediate,/' \
    -e '/enum class ThumbClass\b/,/^\};/ s/^( *)HalfwordImmediate,/\1halfword_immediate,/' \
    -e '/enum class ThumbClass\b/,/^\};/ s/^( *)SpRelative,/\1sp_relative,/' \
    -e '/enum class ThumbClass\b/,/^\};/ s/^( *)LoadAddress,/\1load_address,/' \
    -e '/enum class ThumbClass\b/,/^\};/ s/^( *)AdjustSp,/\1adjust_sp,/' \
    -e '/enum class ThumbClass\b/,/^\};/ s/^( *)PushPop,/\1push_pop,/' \
    -e '/enum class ThumbClass\b/,/^\};/ s/^( *)Block,/\1block,/' \
    -e '/enum class ThumbClass\b/,/^\};/ s/^( *)ConditionalBranch,/\1conditional_branch,/' \
    -e '/enum class ThumbClass\b/,/^\};/ s/^( *)Swi,/\1swi,/' \
    -e '/enum class ThumbClass\b/,/^\};/ s/^( *)Branch,/\1branch,/' \
    -e '/enum class ThumbClass\b/,/^\};/ s/^( *)BranchLink,/\1branch_link,/' \
    -e 's/\bQUENLO_THUMB_FAST\(Undefined,/QUENLO_THUMB_FAST(undefined,/' \
    -e 's/\bQUENLO_THUMB_FAST\(ShiftImmediate,/QUENLO_THUMB_FAST(shift_immediate,/' \
    -e 's/\bQUENLO_THUMB_FAST\(AddSubtract,/QUENLO_THUMB_FAST(add_subtract,/' \
    -e 's/\bQUENLO_THUMB_FAST\(ImmediateAlu,/QUENLO_THUMB_FAST(immediate_alu,/' \
    -e 's/\bQUENLO_THUMB_FAST\(Alu,/QUENLO_THUMB_FAST(alu,/' \
    -e 's/\bQUENLO_THUMB_FAST\(HiRegister,/QUENLO_THUMB_FAST(hi_register,/' \
    -e 's/\bQUENLO_THUMB_FAST\(PcRelativeLoad,/QUENLO_THUMB_FAST(pc_relative_load,/' \
    -e 's/\bQUENLO_THUMB_FAST\(TransferRegister,/QUENLO_THUMB_FAST(transfer_register,/' \
    -e 's/\bQUENLO_THUMB_FAST\(TransferSigned,/QUENLO_THUMB_FAST(transfer_signed,/' \
    -e 's/\bQUENLO_THUMB_FAST\(TransferImmediate,/QUENLO_THUMB_FAST(transfer_immediate,/' \
    -e 's/\bQUENLO_THUMB_FAST\(HalfwordImmediate,/QUENLO_THUMB_FAST(halfword_immediate,/' \
    -e 's/\bQUENLO_THUMB_FAST\(SpRelative,/QUENLO_THUMB_FAST(sp_relative,/' \
    -e 's/\bQUENLO_THUMB_FAST\(LoadAddress,/QUENLO_THUMB_FAST(load_address,/' \
    -e 's/\bQUENLO_THUMB_FAST\(AdjustSp,/QUENLO_THUMB_FAST(adjust_sp,/' \
    -e 's/\bQUENLO_THUMB_FAST\(PushPop,/QUENLO_THUMB_FAST(push_pop,/' \
    -e 's/\bQUENLO_THUMB_FAST\(Block,/QUENLO_THUMB_FAST(block,/' \
    -e 's/\bQUENLO_THUMB_FAST\(ConditionalBranch,/QUENLO_THUMB_FAST(conditional_branch,/' \
    -e 's/\bQUENLO_THUMB_FAST\(Swi,/QUENLO_THUMB_FAST(swi,/' \
    -e 's/\bQUENLO_THUMB_FAST\(Branch,/QUENLO_THUMB_FAST(branch,/' \
    -e 's/\bQUENLO_THUMB_FAST\(BranchLink,/QUENLO_THUMB_FAST(branch_link,/'

# Verdict (src/gba/io/unhandled_warnings.h)
rename '\bVerdict::(Print|PrintSuppressionNotice|Silent)\b|enum class Verdict\b' \
    -e 's/\bVerdict::Print\b/Verdict::print/g' \
    -e 's/\bVerdict::PrintSuppressionNotice\b/Verdict::print_suppression_notice/g' \
    -e 's/\bVerdict::Silent\b/Verdict::silent/g' \
    -e '/enum class Verdict\b/ s/([{,] *)Print\b/\1print/' \
    -e '/enum class Verdict\b/ s/([{,] *)PrintSuppressionNotice\b/\1print_suppression_notice/' \
    -e '/enum class Verdict\b/ s/([{,] *)Silent\b/\1silent/'

# The I/O tests name the verdict through a short alias.
rename 'using V = gba::UnhandledWarningLimiter::Verdict;' \
    -e 's/\bV::Print\b/V::print/g' \
    -e 's/\bV::PrintSuppressionNotice\b/V::print_suppression_notice/g' \
    -e 's/\bV::Silent\b/V::silent/g'

# FlashAction (src/gba/save/flash.cpp)
rename '\bFlashAction::(None|IdMode|ChipErase|SectorErase|Program|SelectBank)\b|enum class FlashAction\b' \
    -e 's/\bFlashAction::None\b/FlashAction::none/g' \
    -e 's/\bFlashAction::IdMode\b/FlashAction::id_mode/g' \
    -e 's/\bFlashAction::ChipErase\b/FlashAction::chip_erase/g' \
    -e 's/\bFlashAction::SectorErase\b/FlashAction::sector_erase/g' \
    -e 's/\bFlashAction::Program\b/FlashAction::program/g' \
    -e 's/\bFlashAction::SelectBank\b/FlashAction::select_bank/g' \
    -e '/enum class FlashAction\b/ s/([{,] *)None\b/\1none/' \
    -e '/enum class FlashAction\b/ s/([{,] *)IdMode\b/\1id_mode/' \
    -e '/enum class FlashAction\b/ s/([{,] *)ChipErase\b/\1chip_erase/' \
    -e '/enum class FlashAction\b/ s/([{,] *)SectorErase\b/\1sector_erase/' \
    -e '/enum class FlashAction\b/ s/([{,] *)Program\b/\1program/' \
    -e '/enum class FlashAction\b/ s/([{,] *)SelectBank\b/\1select_bank/'

# Restore (src/runtime/bridge/bridge_run.cpp)
rename '\bRestore::(None|Return|PastFrame)\b|enum class Restore\b' \
    -e 's/\bRestore::None\b/Restore::none/g' \
    -e 's/\bRestore::Return\b/Restore::after_return/g' \
    -e 's/\bRestore::PastFrame\b/Restore::past_frame/g' \
    -e '/enum class Restore\b/ s/([{,] *)None\b/\1none/' \
    -e '/enum class Restore\b/ s/([{,] *)Return\b/\1after_return/' \
    -e '/enum class Restore\b/ s/([{,] *)PastFrame\b/\1past_frame/'

# Compare (tests/armv4t/objdump_normalize.h)
rename '\bCompare::(Full|MnemonicOnly|Skip)\b|enum class Compare\b' \
    -e 's/\bCompare::Full\b/Compare::full/g' \
    -e 's/\bCompare::MnemonicOnly\b/Compare::mnemonic_only/g' \
    -e 's/\bCompare::Skip\b/Compare::skip/g' \
    -e '/enum class Compare\b/ s/([{,] *)Full\b/\1full/' \
    -e '/enum class Compare\b/ s/([{,] *)MnemonicOnly\b/\1mnemonic_only/' \
    -e '/enum class Compare\b/ s/([{,] *)Skip\b/\1skip/'

# Path (tests/runtime/machine_frames_test.cpp)
rename '\bPath::(Forced|Bridged)\b|enum class Path\b' \
    -e 's/\bPath::Forced\b/Path::forced/g' \
    -e 's/\bPath::Bridged\b/Path::bridged/g' \
    -e '/enum class Path\b/ s/([{,] *)Forced\b/\1forced/' \
    -e '/enum class Path\b/ s/([{,] *)Bridged\b/\1bridged/'

# Order (tests/save/rtc_test.cpp)
rename '\bOrder::(MsbFirst|LsbFirst)\b|enum class Order\b' \
    -e 's/\bOrder::MsbFirst\b/Order::msb_first/g' \
    -e 's/\bOrder::LsbFirst\b/Order::lsb_first/g' \
    -e '/enum class Order\b/ s/([{,] *)MsbFirst\b/\1msb_first/' \
    -e '/enum class Order\b/ s/([{,] *)LsbFirst\b/\1lsb_first/'

# Variant (tests/video/bg_pass_fixture.h)
rename '\bVariant::(kPlugin|kHooked|kSpans)\b|enum class Variant\b' \
    -e 's/\bVariant::kPlugin\b/Variant::plugin/g' \
    -e 's/\bVariant::kHooked\b/Variant::hooked/g' \
    -e 's/\bVariant::kSpans\b/Variant::spans/g' \
    -e '/enum class Variant\b/ s/([{,] *)kPlugin\b/\1plugin/' \
    -e '/enum class Variant\b/ s/([{,] *)kHooked\b/\1hooked/' \
    -e '/enum class Variant\b/ s/([{,] *)kSpans\b/\1spans/'

# Kind (tests/video/bg_pass_fixture.h)
rename '\bKind::(kText|kAffine|kBitmap)\b|enum class Kind\b' \
    -e 's/\bKind::kText\b/Kind::text/g' \
    -e 's/\bKind::kAffine\b/Kind::affine/g' \
    -e 's/\bKind::kBitmap\b/Kind::bitmap/g' \
    -e '/enum class Kind\b/ s/([{,] *)kText\b/\1text/' \
    -e '/enum class Kind\b/ s/([{,] *)kAffine\b/\1affine/' \
    -e '/enum class Kind\b/ s/([{,] *)kBitmap\b/\1bitmap/'

# BgKind (src/gba/ppu/compositor_row.inc tests/video/reference_compositor.cpp)
rename '\bBgKind::(kText|kAffine|kBitmap)\b|enum class BgKind\b' \
    -e 's/\bBgKind::kText\b/BgKind::text/g' \
    -e 's/\bBgKind::kAffine\b/BgKind::affine/g' \
    -e 's/\bBgKind::kBitmap\b/BgKind::bitmap/g' \
    -e '/enum class BgKind\b/ s/([{,] *)kText\b/\1text/' \
    -e '/enum class BgKind\b/ s/([{,] *)kAffine\b/\1affine/' \
    -e '/enum class BgKind\b/ s/([{,] *)kBitmap\b/\1bitmap/'
