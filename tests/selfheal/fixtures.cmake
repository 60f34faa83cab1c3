# Two routines run in turn from one IWRAM address, for the healing of code
# that the guest replaces in RAM.
quenlo_arm_cartridge(NAME cart_ram_swap SOURCES fixtures/ram_swap.s TITLE "RAM SWAP")
# An ARM renderer that Thumb code copies to IWRAM once and calls for every
# column of every frame, for the healing of RAM code that stays the same.
quenlo_arm_cartridge(NAME cart_iwram_renderer SOURCES fixtures/iwram_renderer.s TITLE "IWRAM RENDER")
