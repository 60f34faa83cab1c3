# Guest program that probes the memory map through the interpreter.
quenlo_arm_cartridge(NAME bus_probe SOURCES fixtures/bus_probe.s PAD 0x8000)
