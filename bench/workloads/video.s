@ Video-bound workload: four busy 16-colour text backgrounds in mode 0
@ (512 tiles of pseudo-random texels with transparent runs, random map
@ entries with flips and palette banks, scrolled), then the CPU spins on
@ `b .` with no interrupt enabled, so every frame's cost is the picture.
        .syntax unified
        .arm
        .text
        .global video_entry
video_entry:
        ldr     r11, =0x2545F491        @ LCG state
        ldr     r10, =1664525
        ldr     r9, =1013904223
        @ 512 tiles at 0x06000000: each word eight texels, nibble 0 (clear)
        @ where the state's top bits say so, in runs of four.
        mov     r0, #0x06000000
        add     r1, r0, #0x4000
1:      mla     r11, r10, r11, r9
        mov     r2, r11
        tst     r11, #0xC0000000
        biceq   r2, r2, #0xFF00         @ half the row clear
        biceq   r2, r2, #0x00FF
        str     r2, [r0], #4
        cmp     r0, r1
        blo     1b
        @ Four maps in screen blocks 28-31: any of the 512 tiles, any bank, flips.
        ldr     r0, =0x0600E000
        add     r1, r0, #0x2000
2:      mla     r11, r10, r11, r9
        mov     r2, r11, lsr #16
        strh    r2, [r0], #2
        cmp     r0, r1
        blo     2b
        @ 256 palette entries.
        mov     r0, #0x05000000
        add     r1, r0, #0x200
3:      mla     r11, r10, r11, r9
        mov     r2, r11, lsr #17
        strh    r2, [r0], #2
        cmp     r0, r1
        blo     3b
        @ BGnCNT: priority n, tiles at 0, screen block 28 + n; scrolls.
        mov     r12, #0x04000000
        mov     r3, #0
4:      add     r2, r3, #28
        orr     r2, r3, r2, lsl #8
        add     r0, r12, r3, lsl #1
        strh    r2, [r0, #0x08]
        mla     r11, r10, r11, r9
        add     r0, r12, r3, lsl #2
        mov     r2, r11, lsr #23
        strh    r2, [r0, #0x10]
        mov     r2, r11, lsr #7
        strh    r2, [r0, #0x12]
        add     r3, r3, #1
        cmp     r3, #4
        blo     4b
        mov     r0, #0x0F00             @ DISPCNT: mode 0, BG0-BG3
        strh    r0, [r12]
        b       .
        .ltorg
