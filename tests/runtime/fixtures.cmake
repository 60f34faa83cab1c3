# Cartridges of the whole-machine tests, booted from the test BIOS.
quenlo_arm_cartridge(NAME cart_timer_irq_counter SOURCES fixtures/timer_irq_counter.s TITLE "TIMER IRQ")
quenlo_arm_cartridge(NAME cart_vblank_dma SOURCES fixtures/vblank_dma.s TITLE "VBLANK DMA")
quenlo_arm_cartridge(NAME cart_cpu_work SOURCES fixtures/cpu_work.s TITLE "CPU WORK")
quenlo_arm_cartridge(NAME cart_runaway SOURCES fixtures/runaway.s TITLE "RUNAWAY")

# Guest functions that the bridge tests load into IWRAM.
quenlo_arm_binary(NAME bridge_snippets SOURCES fixtures/bridge_snippets.s BASE 0x03000000)

# A program that never waits, for the interpreter benchmark.
quenlo_arm_cartridge(NAME cart_cpu_bound SOURCES fixtures/cpu_bound.s TITLE "CPU BOUND")

# Guest programs that misbehave the way a game may: an interrupt never
# acknowledged (and nested without end), undefined instructions, random I/O
# writes and jumps anywhere.
quenlo_arm_cartridge(NAME cart_irq_never_acked SOURCES fixtures/irq_never_acked.s TITLE "IRQ NO ACK")
quenlo_arm_cartridge(NAME cart_irq_nesting SOURCES fixtures/irq_nesting.s TITLE "IRQ NESTING")
# The same two woken from a halt by the interrupt they never leave.
quenlo_arm_cartridge(NAME cart_irq_halt_never_acked SOURCES fixtures/irq_halt_never_acked.s TITLE "HALT NO ACK")
quenlo_arm_cartridge(NAME cart_irq_halt_nesting SOURCES fixtures/irq_halt_nesting.s TITLE "HALT NESTING")
quenlo_arm_cartridge(NAME cart_undefined_counter SOURCES fixtures/undefined_counter.s TITLE "UNDEFINED")
quenlo_arm_cartridge(NAME cart_guest_fuzz SOURCES fixtures/guest_fuzz.s TITLE "GUEST FUZZ")

# Spins on VCOUNT and on a flag, for the idle-loop elision tests.
quenlo_arm_cartridge(NAME cart_idle_wait SOURCES fixtures/idle_wait.s TITLE "IDLE WAIT")

# Sleeps in IntrWait, VBlankIntrWait and Halt for VBlank, timer and DMA
# interrupts every frame.
quenlo_arm_cartridge(NAME cart_intr_wait SOURCES fixtures/intr_wait.s TITLE "INTR WAIT")

# Reads BIOS memory from the cartridge after each way out of the BIOS.
quenlo_arm_cartridge(NAME cart_bios_reads SOURCES fixtures/bios_reads.s TITLE "BIOS READS")
