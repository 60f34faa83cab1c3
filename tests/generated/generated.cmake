# Tables in the form a generated build links them: an object library whose
# strong dispatch tables and name registration replace the runtime's weak
# empty defaults in the test program.
add_library(quenlo_test_generated_tables OBJECT ${CMAKE_CURRENT_LIST_DIR}/tables/start_tables.cpp)
target_link_libraries(quenlo_test_generated_tables PRIVATE quenlo_generated)
quenlo_test(generated LIBS generated runtime gba armv4t platform)
# The generator's grouping of executed RAM code into views.
target_sources(test_generated PRIVATE ${CMAKE_SOURCE_DIR}/tools/generator/ram_views.cpp)
target_include_directories(test_generated PRIVATE ${CMAKE_SOURCE_DIR}/tools/generator)
quenlo_link_generated_tables(test_generated quenlo_test_generated_tables)

# quenlo_translate_test_cartridge(files_var OUT dir ROM image COMMENT text
#   [BIOS image] [VIEW_BIOS image VIEW_FRAMES n] [NAMESPACE id]): the
# generator run of a build given ROM (and BIOS) as its images, with their
# own digests, taken at build time, as the configured ones: two code units
# and the tables, whose paths go to files_var.
function(quenlo_translate_test_cartridge files_var)
  cmake_parse_arguments(T "" "OUT;ROM;COMMENT;BIOS;VIEW_BIOS;VIEW_FRAMES;NAMESPACE" "" ${ARGN})
  set(files ${T_OUT}/guest_tables.cpp ${T_OUT}/guest_code_00.cpp ${T_OUT}/guest_code_01.cpp)
  set(bios -)
  set(extra)
  set(deps ${T_ROM})
  if(T_BIOS)
    set(bios ${T_BIOS})
    list(APPEND deps ${T_BIOS})
  endif()
  if(T_VIEW_BIOS)
    list(APPEND extra --ram-view-bios ${T_VIEW_BIOS} --ram-view-frames ${T_VIEW_FRAMES})
    list(APPEND deps ${T_VIEW_BIOS})
  endif()
  if(T_NAMESPACE)
    list(APPEND extra --namespace ${T_NAMESPACE})
  endif()
  # $6 is the BIOS to translate, or "-" for none; the rest go on as given.
  add_custom_command(
    OUTPUT ${files}
    COMMAND sh -c "g=\"$1\" r=\"$2\" o=\"$3\" src=\"$4\" b=\"$5\" bios=\"$6\"; shift 6; if [ \"$bios\" != - ]; then set -- --bios \"$bios\" --bios-sha1 \"$(sha1sum \"$bios\" | cut -c1-40)\" \"$@\"; fi; exec \"$g\" --rom \"$r\" --rom-sha1 \"$(sha1sum \"$r\" | cut -c1-40)\" --out \"$o\" --source-dir \"$src\" --build-dir \"$b\" --units 2 \"$@\""
            generate $<TARGET_FILE:generate_guest_code> ${T_ROM} ${T_OUT} ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}
            ${bios} ${extra}
    DEPENDS generate_guest_code quenlo_fixtures ${deps}
    COMMENT "${T_COMMENT}" VERBATIM)
  set(${files_var} ${files} PARENT_SCOPE)
endfunction()

# The generator end to end in a test configuration: the CPU-bound test
# cartridge given as the build's image (its own digest as the configured
# one), translated into the build folder and linked into a test program.
set(e2e_out ${CMAKE_BINARY_DIR}/generated/e2e_cpu_bound)
set(e2e_rom ${CMAKE_BINARY_DIR}/fixtures/cart_cpu_bound.gba)
quenlo_translate_test_cartridge(e2e_files OUT ${e2e_out} ROM ${e2e_rom}
                                COMMENT "Translating the CPU-bound test cartridge with the generator")
quenlo_generated_code_library(quenlo_test_generated_e2e ${e2e_files})
quenlo_test(generated_e2e LIBS host generated runtime gba armv4t platform)
quenlo_link_generated_tables(test_generated_e2e quenlo_test_generated_e2e)

# The generator's refusals: each bad input is refused with its own line and
# leaves no output behind.
add_test(NAME generated.generator_refusals
         COMMAND ${CMAKE_COMMAND} -DGEN=$<TARGET_FILE:generate_guest_code> -DROM=${e2e_rom}
                 -DBIOS=${CMAKE_BINARY_DIR}/fixtures/test_bios.bin
                 -DSRC=${CMAKE_SOURCE_DIR} -DWORK=${CMAKE_BINARY_DIR}/generator_refusals
                 -DPYTHON=${Python3_EXECUTABLE} -DCXX=${CMAKE_CXX_COMPILER} -DGENERATED_INCLUDE=${CMAKE_BINARY_DIR}/generated
                 -P ${CMAKE_CURRENT_LIST_DIR}/generator_refusals.cmake)

# The test BIOS given as the build's BIOS image beside a cartridge that lives
# on its interrupt and SWI services: the generator translates both, and the
# program boots, takes its interrupts and waits in IntrWait on translated code.
set(bios_out ${CMAKE_BINARY_DIR}/generated/e2e_bios)
set(bios_rom ${CMAKE_BINARY_DIR}/fixtures/cart_vblank_counter.gba)
set(bios_image ${CMAKE_BINARY_DIR}/fixtures/test_bios.bin)
quenlo_translate_test_cartridge(bios_files OUT ${bios_out} ROM ${bios_rom} BIOS ${bios_image}
                                COMMENT "Translating the test BIOS and the VBlank-counter cartridge with the generator")
quenlo_generated_code_library(quenlo_test_generated_bios ${bios_files})
quenlo_test(generated_bios LIBS generated runtime gba armv4t platform)
quenlo_link_generated_tables(test_generated_bios quenlo_test_generated_bios)

# A cartridge that runs two routines at one IWRAM address, translated as a
# program's own tables: the generator's short run on the test BIOS finds both
# routines, and their views are registered before main.
set(views_out ${CMAKE_BINARY_DIR}/generated/e2e_views)
set(views_rom ${CMAKE_BINARY_DIR}/fixtures/cart_ram_swap.gba)
quenlo_translate_test_cartridge(views_files OUT ${views_out} ROM ${views_rom} VIEW_BIOS ${bios_image} VIEW_FRAMES 8
                                COMMENT "Translating the RAM-swap test cartridge with its RAM-code views")
quenlo_generated_code_library(quenlo_test_generated_views ${views_files})
quenlo_test(generated_views LIBS generated runtime gba armv4t platform)
quenlo_link_generated_tables(test_generated_views quenlo_test_generated_views)

# The generator end to end on every cartridge of the whole-session tests
# (tests/host/fixtures.cmake): each translated into its own namespace, all
# linked into one test program that runs each from translated code against
# forced interpretation.
set(generated_carts
    session_picture_sram session_flash_save session_eeprom_save session_sram_writer session_save_lanes
    session_vram_bitmap session_save_absent session_haltcnt session_io_readback session_cpu_psr_return
    session_cpu_pipeline session_dma_latch session_dma_widths session_dma_cart_source session_dma_rom_to_rom
    session_dma_start_delay session_timer_start session_timer_writes session_irq_timing session_dma_timing window_audio_tone
    window_audio_direct session_key_probe window_picture session_save_cpu cart_ram_swap cart_intr_wait)
list(APPEND generated_carts session_dma_setup_time session_dma_cart_counter session_dma_latch_half
     session_dma_bus_word session_dma_cart_fetch)
# The probes of the BIOS's own rules, its boot and the serial port.
list(APPEND generated_carts session_postflg session_boot_state session_serial session_haltcnt_bios)
# Interrupt latency counted in the instructions that still run; an
# immediate DMA's bus takeover, also between the accesses of one instruction.
list(APPEND generated_carts session_irq_latency session_dma_takeover session_dma_block_access)
# Block transfers and multiplies with the GamePak prefetch buffer on.
list(APPEND generated_carts session_prefetch_block)
# BIOS memory read from the cartridge after each way out of the BIOS.
list(APPEND generated_carts cart_bios_reads)
set(carts_out ${CMAKE_BINARY_DIR}/generated/carts)
# The RAM-code views come from a short run on the test BIOS: a few frames
# past those the test runs, so the build stays quick.
set(carts_view_frames 8)
set(carts_files)
set(carts_list "")
foreach(cart ${generated_carts})
  quenlo_translate_test_cartridge(files OUT ${carts_out}/${cart} ROM ${CMAKE_BINARY_DIR}/fixtures/${cart}.gba
                                  VIEW_BIOS ${bios_image} VIEW_FRAMES ${carts_view_frames} NAMESPACE cart_${cart}
                                  COMMENT "Translating the test cartridge ${cart} with the generator")
  list(APPEND carts_files ${files})
  string(APPEND carts_list "QUENLO_GENERATED_CART(${cart})\n")
endforeach()
file(CONFIGURE OUTPUT ${carts_out}/cartridges.inc CONTENT "${carts_list}")
quenlo_generated_code_library(quenlo_test_generated_carts ${carts_files})
quenlo_test(generated_carts LIBS diagnostics generated runtime gba armv4t platform)
target_sources(test_generated_carts PRIVATE $<TARGET_OBJECTS:quenlo_test_generated_carts>)
target_include_directories(test_generated_carts PRIVATE ${carts_out})
