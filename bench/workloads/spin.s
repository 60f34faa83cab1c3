@ Bad input: an image that is nothing but `b .` (ARM), entered at its first.
        .syntax unified
        .arm
        .text
        .global spin_entry
spin_entry:
        .rept   4096
        b       .
        .endr
