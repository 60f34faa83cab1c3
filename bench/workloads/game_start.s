@ Game-shaped workload, start and glue: copies the ARM column renderer to
@ IWRAM once, then runs the game logic (game.c, Thumb, in ROM) that calls it
@ every frame and waits for VBlank in the BIOS.
        .syntax unified
        .include "bios_irq.inc"
        .equ    RENDERER, 0x03000000
        .arm
        .text
        .global game_entry
game_entry:
        enable_vblank_irq game_irq_handler
        ldr     r0, =0x4317             @ WAITCNT as games set it: ROM 3/1, prefetch
        add     r1, r12, #0x200
        strh    r0, [r1, #0x04]
        ldr     r0, =game_render_start
        ldr     r1, =RENDERER
        ldr     r2, =game_render_end
1:      ldr     r3, [r0], #4
        str     r3, [r1], #4
        cmp     r0, r2
        blo     1b
        ldr     r0, =game_main
        bx      r0

game_irq_handler:
        bios_irq_handler
        .ltorg

        .thumb
@ game_render_frame(scene, page): the renderer in IWRAM returns to the caller.
        .global game_render_frame
        .thumb_func
game_render_frame:
        ldr     r2, =RENDERER
        bx      r2

@ game_wait_vblank(): VBlankIntrWait.
        .global game_wait_vblank
        .thumb_func
game_wait_vblank:
        swi     5
        bx      lr
        .ltorg
