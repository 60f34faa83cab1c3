@ Bad input: rewrites its IWRAM routine every frame. Each frame, in VBlank,
@ shows the results so far, copies the routine to 0x03000000 again with the
@ immediate of its ADD set to the frame number, and calls it (about half a
@ frame of work); the result goes to word frame % 16 at 0x02000000.
        .syntax unified
        .include "bios_irq.inc"
        .include "workload_show.inc"
        .equ    ROUTINE, 0x03000000
        .arm
        .text
        .global selfmod_entry
selfmod_entry:
        enable_vblank_irq selfmod_irq_handler
        show_words_setup
        ldr     r4, =0x02000000
        mov     r5, #0                  @ frame number
selfmod_frame:
        swi     0x050000                @ VBlankIntrWait
        show_words 0x02000000
        adr     r0, selfmod_routine
        ldr     r1, =ROUTINE
        mov     r2, #(selfmod_routine_end - selfmod_routine) / 4
1:      ldr     r3, [r0], #4
        str     r3, [r1], #4
        subs    r2, r2, #1
        bne     1b
        ldr     r1, =ROUTINE
        ldr     r3, [r1, #selfmod_patch - selfmod_routine]
        bic     r3, r3, #0xFF
        and     r2, r5, #0xFF
        orr     r3, r3, r2
        str     r3, [r1, #selfmod_patch - selfmod_routine]
        mov     r0, r5
        mov     lr, pc
        bx      r1
        and     r2, r5, #15
        str     r0, [r4, r2, lsl #2]
        add     r5, r5, #1
        b       selfmod_frame

selfmod_irq_handler:
        bios_irq_handler
        .ltorg

@ The routine as copied; its literal pool goes with it.
        .balign 4
selfmod_routine:
        ldr     r2, =24000
2:
selfmod_patch:
        add     r0, r0, #0              @ immediate rewritten every frame
        eor     r0, r0, r0, ror #7
        subs    r2, r2, #1
        bne     2b
        bx      lr
        .ltorg
selfmod_routine_end:
