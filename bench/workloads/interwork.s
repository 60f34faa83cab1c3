@ Bad input: jumps between ARM and Thumb every few instructions. Each frame,
@ in VBlank, shows the results so far, then runs a chain of 16 ARM and 16
@ Thumb pieces of three to four instructions, each ending in a BX to the
@ other set, ITERATIONS times (about half a frame); the result goes to word
@ frame % 16 at 0x02000000.
        .syntax unified
        .include "bios_irq.inc"
        .include "workload_show.inc"
        .equ    ITERATIONS, 150
        .arm
        .text
        .global interwork_entry
interwork_entry:
        enable_vblank_irq interwork_irq_handler
        show_words_setup
        ldr     r4, =0x02000000
        mov     r5, #0                  @ frame number
interwork_frame:
        swi     0x050000                @ VBlankIntrWait
        show_words 0x02000000
        mov     r0, r5
        mov     r1, #0x55
        ldr     r6, =ITERATIONS
interwork_chain:
        .set    .Lpiece, 0
        .rept   16
        @ ARM piece, then BX into the Thumb piece after it.
        add     r0, r0, r1
        eor     r1, r1, r0, ror #(3 + .Lpiece)
        add     r7, pc, #1              @ the Thumb piece (pc = here + 8), bit 0 set
        bx      r7
        .thumb
        adds    r0, #(1 + .Lpiece)
        eors    r1, r0
        lsls    r2, r0, #1
        adds    r0, r0, r2
        .balign 4
        bx      pc                      @ back to ARM at the next word
        nop
        .arm
        .set    .Lpiece, .Lpiece + 1
        .endr
        subs    r6, r6, #1
        bne     interwork_chain
        and     r2, r5, #15
        str     r0, [r4, r2, lsl #2]
        add     r5, r5, #1
        b       interwork_frame

interwork_irq_handler:
        bios_irq_handler
        .ltorg
