# Cartridges of the whole-session tests (tests/host/session_*_test.cpp).
quenlo_arm_cartridge(NAME session_picture_sram
  SOURCES fixtures/session_picture_sram.s
  TITLE "SESSION PIC"
  GAME_CODE "QSPE"
  SAVE_SIGNATURE "SRAM_V113")

quenlo_arm_cartridge(NAME session_flash_save
  SOURCES fixtures/session_flash_save.s
  TITLE "SESSION FLSH"
  GAME_CODE "QSFE"
  SAVE_SIGNATURE "FLASH_V126")

quenlo_arm_cartridge(NAME session_eeprom_save
  SOURCES fixtures/session_eeprom_save.s
  TITLE "SESSION EEP"
  GAME_CODE "QSEE"
  SAVE_SIGNATURE "EEPROM_V124")

quenlo_arm_cartridge(NAME session_sram_writer
  SOURCES fixtures/session_sram_writer.s
  TITLE "SESSION SAVW"
  GAME_CODE "QSWE"
  SAVE_SIGNATURE "SRAM_V113")

# DMA probes (tests/host/session_dma_test.cpp): results in IWRAM.
foreach(probe latch widths cart_source rom_to_rom start_delay)
  quenlo_arm_cartridge(NAME session_dma_${probe}
    SOURCES fixtures/session_dma_${probe}.s
    TITLE "DMA PROBE"
    GAME_CODE "QDME")
endforeach()
