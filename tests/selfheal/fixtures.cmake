# Two routines run in turn from one IWRAM address, for the healing of code
# that the guest replaces in RAM.
quenlo_arm_cartridge(NAME cart_ram_swap SOURCES fixtures/ram_swap.s TITLE "RAM SWAP")
