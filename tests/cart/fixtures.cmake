# Cartridge images for the header parser and save-type detection: one per
# save signature, one misaligned signature, and broken headers.
set(cart_program fixtures/cart_park.s)

foreach(sig "EEPROM_V" "SRAM_V" "FLASH1M_V" "FLASH512_V" "FLASH_V")
  string(TOLOWER ${sig} lower)
  quenlo_arm_cartridge(NAME cart_sig_${lower}
    SOURCES ${cart_program}
    PAD 0x2000
    TITLE "SAVETEST"
    GAME_CODE "QSVE"
    MAKER_CODE "01"
    SAVE_SIGNATURE "${sig}124"
    SAVE_OFFSET 0x1000)
endforeach()

quenlo_arm_cartridge(NAME cart_sig_misaligned
  SOURCES ${cart_program}
  PAD 0x2000
  SAVE_SIGNATURE "EEPROM_V124"
  SAVE_OFFSET 0x1002)

quenlo_arm_cartridge(NAME cart_sig_near_end
  SOURCES ${cart_program}
  PAD 0x2000
  SAVE_SIGNATURE "SRAM_V"
  SAVE_OFFSET 0x1FF0)

quenlo_arm_cartridge(NAME cart_bad_complement
  SOURCES ${cart_program}
  PAD 0x1000
  TITLE "BADSUM"
  VERSION 2
  COMPLEMENT 0x00)

quenlo_arm_cartridge(NAME cart_ldr_entry
  SOURCES ${cart_program}
  PAD 0x1000
  ENTRY_WORD 0xE59FF018)

quenlo_arm_cartridge(NAME cart_wrong_unit
  SOURCES ${cart_program}
  PAD 0x1000
  UNIT_CODE 0x01)
