@ Game-shaped workload, the ARM column renderer that runs from IWRAM (copied
@ there at start; position independent). r0 = scene: the row where the
@ ground starts in each of the 240 columns, then each column's ground colour
@ index; r1 = the mode-4 page to draw. Two columns per halfword store, top
@ to bottom: sky (index 1) above both grounds, then the one that starts
@ higher, then both.
        .syntax unified
        .arm
        .text
        .balign 4
        .global game_render_start, game_render_end
game_render_start:
        stmfd   sp!, {r4-r11, lr}
        mov     r2, #0                  @ column x (even)
        ldr     r9, =0x0101             @ sky in both columns
render_column:
        add     r11, r0, r2
        ldrb    r3, [r11]               @ ground tops of x and x + 1
        ldrb    r4, [r11, #1]
        ldrb    r5, [r11, #240]         @ ground colours of x and x + 1
        ldrb    r6, [r11, #241]
        add     r7, r1, r2              @ (x, 0)
        orr     r10, r5, r6, lsl #8     @ both ground
        cmp     r3, r4
        movlo   r8, r3                  @ r8 = higher top, r11 = lower top
        movlo   r11, r4
        orrlo   r12, r5, #0x0100        @ column x ground, x + 1 sky
        movhs   r8, r4
        movhs   r11, r3
        movhs   r12, r6, lsl #8         @ column x sky, x + 1 ground
        orrhs   r12, r12, #0x01
        sub     r11, r11, r8            @ rows of the mixed span
        rsb     lr, r8, #160
        sub     lr, lr, r11             @ rows of both grounds
        cmp     r8, #0
        beq     2f
1:      strh    r9, [r7], #240
        subs    r8, r8, #1
        bne     1b
2:      cmp     r11, #0
        beq     4f
3:      strh    r12, [r7], #240
        subs    r11, r11, #1
        bne     3b
4:      cmp     lr, #0
        beq     6f
5:      strh    r10, [r7], #240
        subs    lr, lr, #1
        bne     5b
6:      add     r2, r2, #2
        cmp     r2, #240
        blo     render_column
        ldmfd   sp!, {r4-r11, lr}
        bx      lr
        .ltorg
game_render_end:
