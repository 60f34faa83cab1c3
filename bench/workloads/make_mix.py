#!/usr/bin/env python3
"""Writes the instruction-mix workload: blocks of random ARM and Thumb
instructions (data processing with every shifter form and condition,
multiplies, loads and stores into a scratch area, block transfers, short
conditional branches), each ARM block followed by a Thumb one through BX,
the whole chain run ROUNDS times; then the registers are shown as the
picture and the CPU spins on `b .`. The same seed gives the same program."""
import argparse
import random

ARM_DP = ["and", "eor", "sub", "rsb", "add", "adc", "sbc", "rsc", "orr", "bic"]
ARM_MOVES = ["mov", "mvn"]
ARM_TESTS = ["tst", "teq", "cmp", "cmn"]
CONDS = ["eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc", "hi", "ls", "ge", "lt", "gt", "le"]
SHIFTS = ["lsl", "lsr", "asr", "ror"]
DATA_REGS = [f"r{i}" for i in range(10)]  # r10: BX target, r11: round counter, r12: scratch base


def arm_imm(rng):
    return rng.randrange(256) << (2 * rng.randrange(16)) & 0xFFFFFFFF


def arm_operand2(rng):
    kind = rng.randrange(3)
    if kind == 0:
        return f"#0x{arm_imm(rng):X}"
    reg = rng.choice(DATA_REGS)
    if kind == 1:
        shift = rng.choice(SHIFTS)
        return f"{reg}, {shift} #{rng.randrange(1, 32)}"
    return f"{reg}, {rng.choice(SHIFTS)} {rng.choice(DATA_REGS)}"


def arm_instruction(rng):
    cond = rng.choice(CONDS) if rng.random() < 0.25 else ""
    kind = rng.random()
    if kind < 0.45:
        s = "s" if rng.random() < 0.4 else ""
        return f"{rng.choice(ARM_DP)}{s}{cond} {rng.choice(DATA_REGS)}, {rng.choice(DATA_REGS)}, {arm_operand2(rng)}"
    if kind < 0.55:
        s = "s" if rng.random() < 0.3 else ""
        return f"{rng.choice(ARM_MOVES)}{s}{cond} {rng.choice(DATA_REGS)}, {arm_operand2(rng)}"
    if kind < 0.65:
        return f"{rng.choice(ARM_TESTS)}{cond} {rng.choice(DATA_REGS)}, {arm_operand2(rng)}"
    if kind < 0.73:
        regs = rng.sample(DATA_REGS, 4)
        form = rng.randrange(6)
        if form == 0:
            return f"mul{cond} {regs[0]}, {regs[1]}, {regs[2]}"
        if form == 1:
            return f"mla{cond} {regs[0]}, {regs[1]}, {regs[2]}, {regs[3]}"
        op = ["umull", "smull", "umlal", "smlal"][form - 2]
        return f"{op}{cond} {regs[0]}, {regs[1]}, {regs[2]}, {regs[3]}"
    if kind < 0.88:
        reg = rng.choice(DATA_REGS)
        form = rng.randrange(8)
        if form < 2:
            return f"{['ldr', 'str'][form]}{cond} {reg}, [r12, #{4 * rng.randrange(64)}]"
        if form < 4:
            return f"{['ldrb', 'strb'][form - 2]}{cond} {reg}, [r12, #{rng.randrange(256)}]"
        if form < 6:
            return f"{['ldrh', 'strh'][form - 4]}{cond} {reg}, [r12, #{2 * rng.randrange(128)}]"
        return f"{['ldrsb', 'ldrsh'][form - 6]}{cond} {reg}, [r12, #{(2 if form == 7 else 1) * rng.randrange(120)}]"
    if kind < 0.93:
        regs = sorted(rng.sample(range(10), rng.randrange(2, 6)))
        return f"{rng.choice(['ldmia', 'stmia', 'ldmib', 'stmdb'])}{cond} r12, {{{', '.join(f'r{r}' for r in regs)}}}"
    if kind < 0.96:
        return f"msr{cond} cpsr_f, #0x{rng.randrange(16) << 28:08X}"
    return None  # a short branch


def thumb_instruction(rng):
    lo = [f"r{i}" for i in range(7)]  # r7: scratch base in Thumb
    kind = rng.random()
    a, b = rng.choice(lo), rng.choice(lo)
    if kind < 0.12:
        return f"{rng.choice(['lsls', 'lsrs', 'asrs'])} {a}, {b}, #{rng.randrange(1, 32)}"
    if kind < 0.22:
        return f"{rng.choice(['adds', 'subs'])} {a}, {b}, {rng.choice([rng.choice(lo), '#' + str(rng.randrange(8))])}"
    if kind < 0.32:
        return f"{rng.choice(['movs', 'cmp', 'adds', 'subs'])} {a}, #{rng.randrange(256)}"
    if kind < 0.62:
        op = rng.choice(["ands", "eors", "lsls", "lsrs", "asrs", "adcs", "sbcs", "rors", "tst", "negs", "cmp",
                         "cmn", "orrs", "muls", "bics", "mvns"])
        if op == "negs":
            return f"rsbs {a}, {b}, #0"
        return f"{op} {a}, {b}"
    if kind < 0.70:
        hi = rng.choice(["r8", "r9"])
        return rng.choice([f"add {hi}, {a}", f"add {a}, {hi}", f"mov {a}, {hi}", f"mov {hi}, {a}", f"cmp {a}, {hi}"])
    if kind < 0.88:
        form = rng.randrange(6)
        if form < 2:
            return f"{['ldr', 'str'][form]} {a}, [r7, #{4 * rng.randrange(32)}]"
        if form < 4:
            return f"{['ldrb', 'strb'][form - 2]} {a}, [r7, #{rng.randrange(32)}]"
        return f"{['ldrh', 'strh'][form - 4]} {a}, [r7, #{2 * rng.randrange(32)}]"
    if kind < 0.92:
        regs = sorted(rng.sample(range(7), rng.randrange(2, 5)))
        # Through a copy of the base, so the scratch base itself stays.
        return f"adds r6, r7, #0\n        {rng.choice(['ldmia', 'stmia'])} r6!, {{{', '.join(f'r{r}' for r in regs if r != 6)}}}"
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--seed", type=int, default=20261227)
    ap.add_argument("--blocks", type=int, default=16)
    ap.add_argument("--rounds", type=int, default=600)
    ap.add_argument("--show", required=True, help="path of workload_show.inc")
    args = ap.parse_args()
    rng = random.Random(args.seed)
    out = []
    emit = out.append
    label = [0]

    def branch(cond, body):
        label[0] += 1
        emit(f"        b{cond} .Lskip{label[0]}")
        emit(f"        {body}")
        emit(f".Lskip{label[0]}:")

    emit("@ Written by make_mix.py: random ARM and Thumb instructions, then `b .`.")
    emit("        .syntax unified")
    emit(f'        .include "{args.show}"')
    emit("        .arm")
    emit("        .text")
    emit("        .global mix_entry")
    emit("mix_entry:")
    emit("        ldr     r12, =0x02010000")
    for i in range(10):
        emit(f"        ldr     r{i}, =0x{rng.getrandbits(32):08X}")
    emit("        mov     r10, #0")
    emit("        mov     r11, #0")
    emit("1:      str     r11, [r12, r10]     @ scratch area of known contents")
    emit("        add     r11, r11, r11, ror #13")
    emit("        add     r11, r11, #0x93")
    emit("        add     r10, r10, #4")
    emit("        cmp     r10, #512")
    emit("        blo     1b")
    emit(f"        ldr     r11, ={args.rounds}")
    emit("mix_round:")
    for blk in range(args.blocks):
        for _ in range(rng.randrange(5, 12)):
            ins = arm_instruction(rng)
            if ins is None:
                branch(rng.choice(CONDS), f"add r{rng.randrange(10)}, r{rng.randrange(10)}, #{rng.randrange(256)}")
            else:
                emit(f"        {ins}")
        emit(f"        adr     r10, .Lthumb{blk} + 1")
        emit("        bx      r10")
        emit("        .thumb")
        emit(f".Lthumb{blk}:")
        emit("        ldr     r7, =0x02010100")
        for _ in range(rng.randrange(5, 12)):
            ins = thumb_instruction(rng)
            if ins is None:
                branch(rng.choice(CONDS), f"adds r{rng.randrange(7)}, #{rng.randrange(256)}")
            else:
                emit(f"        {ins}")
        emit("        ldr     r7, =.Larm%d" % blk)
        emit("        bx      r7")
        emit("        .ltorg")
        emit("        .arm")
        emit("        .balign 4")
        emit(f".Larm{blk}:")
    emit("        subs    r11, r11, #1")
    emit("        bne     mix_round")
    emit("        stmia   r12, {r0-r9}      @ the registers, then six scratch words, as the picture")
    emit("        show_words_setup")
    emit("        show_words 0x02010000")
    emit("        b       .")
    emit("        .ltorg")
    with open(args.out, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
