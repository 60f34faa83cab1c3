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

quenlo_arm_cartridge(NAME session_save_lanes
  SOURCES fixtures/session_save_lanes.s
  TITLE "SESSION LANE"
  GAME_CODE "QSLE"
  SAVE_SIGNATURE "SRAM_V113")

quenlo_arm_cartridge(NAME session_vram_bitmap
  SOURCES fixtures/session_vram_bitmap.s
  TITLE "SESSION VRAM"
  GAME_CODE "QSVE"
  SAVE_SIGNATURE "SRAM_V113")

quenlo_arm_cartridge(NAME session_save_absent
  SOURCES fixtures/session_save_absent.s
  TITLE "SESSION NOSV"
  GAME_CODE "QSNE")

quenlo_arm_cartridge(NAME session_haltcnt
  SOURCES fixtures/session_haltcnt.s
  TITLE "SESSION HALT"
  GAME_CODE "QSHE"
  SAVE_SIGNATURE "SRAM_V113")

quenlo_arm_cartridge(NAME session_io_readback
  SOURCES fixtures/session_io_readback.s
  TITLE "SESSION IORD"
  GAME_CODE "QSIE")

# PSR restore and PC alignment probe (tests/host/session_cpu_test.cpp).
quenlo_arm_cartridge(NAME session_cpu_psr_return
  SOURCES fixtures/session_cpu_psr_return.s
  TITLE "CPU PROBE"
  GAME_CODE "QCPE")

# Stores into the prefetched instructions (tests/host/session_cpu_test.cpp).
quenlo_arm_cartridge(NAME session_cpu_pipeline
  SOURCES fixtures/session_cpu_pipeline.s
  TITLE "CPU PIPELINE"
  GAME_CODE "QCQE")

# A DMA into the prefetched instructions (tests/host/session_cpu_test.cpp).
quenlo_arm_cartridge(NAME session_dma_pipeline
  SOURCES fixtures/session_dma_pipeline.s
  TITLE "DMA PIPELINE"
  GAME_CODE "QDPE")

# DMA probes (tests/host/session_dma_test.cpp): results in IWRAM.
foreach(probe latch widths cart_source rom_to_rom start_delay takeover block_access)
  quenlo_arm_cartridge(NAME session_dma_${probe}
    SOURCES fixtures/session_dma_${probe}.s
    TITLE "DMA PROBE"
    GAME_CODE "QDME")
endforeach()

# DMA and the cartridge bus: internal time, the cartridge's address counter,
# the latch half, the bus word and the CPU's next cartridge fetch
# (tests/host/session_dma_test.cpp).
foreach(probe setup_time cart_counter latch_half bus_word cart_fetch)
  quenlo_arm_cartridge(NAME session_dma_${probe}
    SOURCES fixtures/session_dma_${probe}.s
    TITLE "DMA CART BUS"
    GAME_CODE "QDCE")
endforeach()

# A repeating HBlank DMA longer than a line, re-armed every frame
# (tests/host/stop_signal_run.py).
quenlo_arm_cartridge(NAME session_dma_hblank_flood
  SOURCES fixtures/session_dma_hblank_flood.s
  TITLE "DMA FLOOD"
  GAME_CODE "QDFE"
  SAVE_SIGNATURE "SRAM_V113")

# Timer start latency and free-running prescalers (tests/host/session_timer_test.cpp).
quenlo_arm_cartridge(NAME session_timer_start
  SOURCES fixtures/session_timer_start.s
  TITLE "TIMER PROBE"
  GAME_CODE "QTME")

# The cycle a timer write takes effect in (tests/host/session_timer_test.cpp).
quenlo_arm_cartridge(NAME session_timer_writes
  SOURCES fixtures/session_timer_writes.s
  TITLE "TIMER WRITES"
  GAME_CODE "QTWE")

# Interrupt latency, IRQ entry and HALT wake-up (tests/host/session_irq_test.cpp).
quenlo_arm_cartridge(NAME session_irq_timing
  SOURCES fixtures/session_irq_timing.s
  TITLE "IRQ PROBE"
  GAME_CODE "QIRE")

# Interrupt latency in instructions from the rise of the line (tests/host/session_irq_test.cpp).
quenlo_arm_cartridge(NAME session_irq_latency
  SOURCES fixtures/session_irq_latency.s
  TITLE "IRQ LATENCY"
  GAME_CODE "QILE")

# Block transfers and multiplies against the GamePak prefetch buffer
# (tests/host/session_prefetch_test.cpp).
quenlo_arm_cartridge(NAME session_prefetch_block
  SOURCES fixtures/session_prefetch_block.s
  TITLE "PREFETCH BLK"
  GAME_CODE "QPBE")

# DMA transfer time by region (tests/host/session_dma_test.cpp).
quenlo_arm_cartridge(NAME session_dma_timing
  SOURCES fixtures/session_dma_timing.s
  TITLE "DMA TIMING"
  GAME_CODE "QDTE")

# Sound heard through the window's audio output (tests/host/window_audio_test.cpp).
quenlo_arm_cartridge(NAME window_audio_tone
  SOURCES fixtures/window_audio_tone.s
  TITLE "AUDIO TONE"
  GAME_CODE "QATE")

quenlo_arm_cartridge(NAME window_audio_direct
  SOURCES fixtures/window_audio_direct.s
  TITLE "AUDIO DIRECT"
  GAME_CODE "QADE"
  PAD 0x40000)

# Keys from the host window (tests/host/window_input_run.py): SRAM and backdrop.
quenlo_arm_cartridge(NAME session_key_probe
  SOURCES fixtures/session_key_probe.s
  TITLE "KEY PROBE"
  GAME_CODE "QKPE"
  SAVE_SIGNATURE "SRAM_V113")

quenlo_arm_cartridge(NAME window_picture
  SOURCES fixtures/window_picture.s
  TITLE "WINDOW PIC"
  GAME_CODE "QWPE")

# CPU word and halfword accesses at unaligned save addresses
# (tests/host/session_run_test.cpp).
quenlo_arm_cartridge(NAME session_save_cpu
  SOURCES fixtures/session_save_cpu.s
  TITLE "SESSION SVCP"
  GAME_CODE "QSCE"
  SAVE_SIGNATURE "SRAM_V113")

# Block transfers and swaps at unaligned save addresses
# (tests/host/session_run_test.cpp).
quenlo_arm_cartridge(NAME session_save_block
  SOURCES fixtures/session_save_block.s
  TITLE "SESSION SVBK"
  GAME_CODE "QSBE"
  SAVE_SIGNATURE "SRAM_V113")

# POSTFLG after the boot (tests/host/session_console_rules_test.cpp).
quenlo_arm_cartridge(NAME session_postflg
  SOURCES fixtures/session_postflg.s
  TITLE "POSTFLG"
  GAME_CODE "QPFE")

# The machine at the cartridge entry, intro run or skipped
# (tests/host/session_console_rules_test.cpp).
quenlo_arm_cartridge(NAME session_boot_state
  SOURCES fixtures/session_boot_state.s
  TITLE "BOOT STATE"
  GAME_CODE "QBSE")

# Serial transfers with no partner (tests/host/session_console_rules_test.cpp).
quenlo_arm_cartridge(NAME session_serial
  SOURCES fixtures/session_serial.s
  TITLE "SERIAL PROBE"
  GAME_CODE "QSPE")

# HALTCNT from the BIOS and from elsewhere (tests/host/session_console_rules_test.cpp).
quenlo_arm_cartridge(NAME session_haltcnt_bios
  SOURCES fixtures/session_haltcnt_bios.s
  TITLE "HALT PROBE"
  GAME_CODE "QHBE")
