# Cartridges of the whole-session tests (tests/host/session_*_test.cpp).
quenlo_arm_cartridge(NAME session_picture_sram
  SOURCES fixtures/session_picture_sram.s
  TITLE "SESSION PIC"
  GAME_CODE "QSPE"
  SAVE_SIGNATURE "SRAM_V113")
