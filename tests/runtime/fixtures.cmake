# Cartridges of the whole-machine tests, booted from the test BIOS.
quenlo_arm_cartridge(NAME cart_timer_irq_counter SOURCES fixtures/timer_irq_counter.s TITLE "TIMER IRQ")
quenlo_arm_cartridge(NAME cart_vblank_dma SOURCES fixtures/vblank_dma.s TITLE "VBLANK DMA")
quenlo_arm_cartridge(NAME cart_cpu_work SOURCES fixtures/cpu_work.s TITLE "CPU WORK")
quenlo_arm_cartridge(NAME cart_runaway SOURCES fixtures/runaway.s TITLE "RUNAWAY")

# Guest functions that the bridge tests load into IWRAM.
quenlo_arm_binary(NAME bridge_snippets SOURCES fixtures/bridge_snippets.s BASE 0x03000000)

# A program that never waits, for the interpreter benchmark.
quenlo_arm_cartridge(NAME cart_cpu_bound SOURCES fixtures/cpu_bound.s TITLE "CPU BOUND")
