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

# The generator end to end in a test configuration: the CPU-bound test
# cartridge given as the build's image (its own digest as the configured
# one), translated into the build folder and linked into a test program.
set(e2e_out ${CMAKE_BINARY_DIR}/generated/e2e_cpu_bound)
set(e2e_rom ${CMAKE_BINARY_DIR}/fixtures/cart_cpu_bound.gba)
set(e2e_files ${e2e_out}/guest_tables.cpp ${e2e_out}/guest_code_00.cpp ${e2e_out}/guest_code_01.cpp)
add_custom_command(
  OUTPUT ${e2e_files}
  COMMAND sh -c "exec \"$1\" --rom \"$2\" --rom-sha1 \"$(sha1sum \"$2\" | cut -c1-40)\" --out \"$3\" --source-dir \"$4\" --build-dir \"$5\" --units 2"
          generate $<TARGET_FILE:generate_guest_code> ${e2e_rom} ${e2e_out} ${CMAKE_SOURCE_DIR}
          ${CMAKE_BINARY_DIR}
  DEPENDS generate_guest_code quenlo_fixtures ${e2e_rom}
  COMMENT "Translating the CPU-bound test cartridge with the generator" VERBATIM)
quenlo_generated_code_library(quenlo_test_generated_e2e ${e2e_files})
quenlo_test(generated_e2e LIBS generated runtime gba armv4t platform)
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
set(bios_files ${bios_out}/guest_tables.cpp ${bios_out}/guest_code_00.cpp ${bios_out}/guest_code_01.cpp)
add_custom_command(
  OUTPUT ${bios_files}
  COMMAND sh -c "exec \"$1\" --rom \"$2\" --rom-sha1 \"$(sha1sum \"$2\" | cut -c1-40)\" --bios \"$3\" --bios-sha1 \"$(sha1sum \"$3\" | cut -c1-40)\" --out \"$4\" --source-dir \"$5\" --build-dir \"$6\" --units 2"
          generate $<TARGET_FILE:generate_guest_code> ${bios_rom} ${bios_image} ${bios_out} ${CMAKE_SOURCE_DIR}
          ${CMAKE_BINARY_DIR}
  DEPENDS generate_guest_code quenlo_fixtures ${bios_rom} ${bios_image}
  COMMENT "Translating the test BIOS and the VBlank-counter cartridge with the generator" VERBATIM)
quenlo_generated_code_library(quenlo_test_generated_bios ${bios_files})
quenlo_test(generated_bios LIBS generated runtime gba armv4t platform)
quenlo_link_generated_tables(test_generated_bios quenlo_test_generated_bios)

# A cartridge that runs two routines at one IWRAM address, translated as a
# program's own tables: the generator's short run on the test BIOS finds both
# routines, and their views are registered before main.
set(views_out ${CMAKE_BINARY_DIR}/generated/e2e_views)
set(views_rom ${CMAKE_BINARY_DIR}/fixtures/cart_ram_swap.gba)
set(views_files ${views_out}/guest_tables.cpp ${views_out}/guest_code_00.cpp ${views_out}/guest_code_01.cpp)
add_custom_command(
  OUTPUT ${views_files}
  COMMAND sh -c "exec \"$1\" --rom \"$2\" --rom-sha1 \"$(sha1sum \"$2\" | cut -c1-40)\" --ram-view-bios \"$3\" --ram-view-frames 8 --out \"$4\" --source-dir \"$5\" --build-dir \"$6\" --units 2"
          generate $<TARGET_FILE:generate_guest_code> ${views_rom} ${bios_image} ${views_out} ${CMAKE_SOURCE_DIR}
          ${CMAKE_BINARY_DIR}
  DEPENDS generate_guest_code quenlo_fixtures ${views_rom} ${bios_image}
  COMMENT "Translating the RAM-swap test cartridge with its RAM-code views" VERBATIM)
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
    session_dma_start_delay session_timer_start session_irq_timing session_dma_timing window_audio_tone
    window_audio_direct session_key_probe window_picture session_save_cpu cart_ram_swap)
set(carts_out ${CMAKE_BINARY_DIR}/generated/carts)
# The RAM-code views come from a short run on the test BIOS: a few frames
# past those the test runs, so the build stays quick.
set(carts_view_frames 8)
set(carts_files)
set(carts_list "")
foreach(cart ${generated_carts})
  set(rom ${CMAKE_BINARY_DIR}/fixtures/${cart}.gba)
  set(files ${carts_out}/${cart}/guest_tables.cpp ${carts_out}/${cart}/guest_code_00.cpp
            ${carts_out}/${cart}/guest_code_01.cpp)
  add_custom_command(
    OUTPUT ${files}
    COMMAND sh -c "exec \"$1\" --rom \"$2\" --rom-sha1 \"$(sha1sum \"$2\" | cut -c1-40)\" --out \"$3\" --source-dir \"$4\" --build-dir \"$5\" --units 2 --namespace \"$6\" --ram-view-bios \"$7\" --ram-view-frames ${carts_view_frames}"
            generate $<TARGET_FILE:generate_guest_code> ${rom} ${carts_out}/${cart} ${CMAKE_SOURCE_DIR}
            ${CMAKE_BINARY_DIR} cart_${cart} ${bios_image}
    DEPENDS generate_guest_code quenlo_fixtures ${rom} ${bios_image}
    COMMENT "Translating the test cartridge ${cart} with the generator" VERBATIM)
  list(APPEND carts_files ${files})
  string(APPEND carts_list "QUENLO_GENERATED_CART(${cart})\n")
endforeach()
file(CONFIGURE OUTPUT ${carts_out}/cartridges.inc CONTENT "${carts_list}")
quenlo_generated_code_library(quenlo_test_generated_carts ${carts_files})
quenlo_test(generated_carts LIBS diagnostics generated runtime gba armv4t platform)
target_sources(test_generated_carts PRIVATE $<TARGET_OBJECTS:quenlo_test_generated_carts>)
target_include_directories(test_generated_carts PRIVATE ${carts_out})
