# The workload images of bench_speed_matrix, built like the test cartridges
# (cmake/ArmFixtures.cmake) into ${CMAKE_BINARY_DIR}/bench_workloads, and the
# generated build of each: the program linked with the image as the
# generator translated it (bench_program_<workload>).
#   bench_game       Thumb game logic in C, an ARM column renderer copied to
#                    IWRAM drawing a mode-4 page every frame (needs
#                    arm-none-eabi-gcc and newlib's headers)
#   bench_video      four busy mode-0 backgrounds, then `b .`
#   bench_mix        random ARM and Thumb instructions (make_mix.py), then `b .`
#   bench_spin       nothing but `b .`
#   bench_selfmod    rewrites its IWRAM routine every frame
#   bench_interwork  jumps between ARM and Thumb every few instructions
# The CPU-bound workload is the test cartridge cart_cpu_bound.
# The fixture helpers' folders, as tests/fixtures sets them in its own scope,
# but the images go to a folder of their own: the golden runner takes every
# cartridge in the fixtures folder.
set(QUENLO_FIXTURE_OUT ${CMAKE_BINARY_DIR}/bench_workloads)
set(QUENLO_BENCH_WORKLOAD_DIR ${QUENLO_FIXTURE_OUT})
file(MAKE_DIRECTORY ${QUENLO_FIXTURE_OUT})
set(QUENLO_FIXTURE_TOOLS ${CMAKE_SOURCE_DIR}/tests/fixtures)
set(QUENLO_FIXTURE_INCLUDE ${CMAKE_SOURCE_DIR}/tests/fixtures/include)
set(bench_workload_obj ${QUENLO_FIXTURE_OUT}/obj/bench_workloads)
file(MAKE_DIRECTORY ${bench_workload_obj})
set(QUENLO_BENCH_WORKLOADS cpu_bound video mix spin selfmod interwork)

quenlo_arm_cartridge(NAME bench_video SOURCES video.s TITLE "BENCH VIDEO")
quenlo_arm_cartridge(NAME bench_spin SOURCES spin.s TITLE "BENCH SPIN")
quenlo_arm_cartridge(NAME bench_selfmod SOURCES selfmod.s TITLE "BENCH SELFMD")
quenlo_arm_cartridge(NAME bench_interwork SOURCES interwork.s TITLE "BENCH INTERW")

set(mix_source ${bench_workload_obj}/mix.s)
add_custom_command(OUTPUT ${mix_source}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/make_mix.py --out ${mix_source}
          --show ${CMAKE_CURRENT_LIST_DIR}/workload_show.inc
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/make_mix.py ${CMAKE_CURRENT_LIST_DIR}/workload_show.inc
  COMMENT "Writing the instruction-mix workload" VERBATIM)
quenlo_arm_cartridge(NAME bench_mix SOURCES ${mix_source} TITLE "BENCH MIX")

# The game logic is C, compiled to Thumb assembly and assembled with the rest.
find_program(QUENLO_ARM_GCC arm-none-eabi-gcc)
set(bench_game_c OFF)
if(QUENLO_ARM_GCC)
  # newlib supplies the C library headers (stdint.h) of the hosted compiler.
  execute_process(COMMAND ${QUENLO_ARM_GCC} -mthumb -print-file-name=libc.a OUTPUT_VARIABLE libc
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(IS_ABSOLUTE "${libc}")
    set(bench_game_c ON)
  endif()
endif()
if(bench_game_c)
  set(game_logic ${bench_workload_obj}/game_logic.s)
  add_custom_command(OUTPUT ${game_logic}
    COMMAND ${QUENLO_ARM_GCC} -mcpu=arm7tdmi -mthumb -mthumb-interwork -O2 -Wall -Wextra -Werror
            -fno-tree-loop-distribute-patterns -S -o ${game_logic} ${CMAKE_CURRENT_LIST_DIR}/game.c
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/game.c
    COMMENT "Compiling the game-shaped workload's logic" VERBATIM)
  quenlo_arm_cartridge(NAME bench_game SOURCES game_start.s ${game_logic} game_render.s TITLE "BENCH GAME")
  list(INSERT QUENLO_BENCH_WORKLOADS 1 game)
else()
  message(STATUS "bench: no game-shaped workload (needs arm-none-eabi-gcc and libnewlib-arm-none-eabi)")
endif()

# The generated build of each workload the generator translates: its RAM code
# found in a short run on the test BIOS.
set(QUENLO_BENCH_GENERATED_WORKLOADS)
foreach(w ${QUENLO_BENCH_WORKLOADS})
  if(w STREQUAL cpu_bound)
    set(lib quenlo_test_generated_e2e)
  else()
    set(lib quenlo_bench_generated_${w})
    quenlo_translate_test_cartridge(files OUT ${CMAKE_BINARY_DIR}/generated/bench_${w}
                                    ROM ${QUENLO_FIXTURE_OUT}/bench_${w}.gba
                                    VIEW_BIOS ${CMAKE_BINARY_DIR}/fixtures/test_bios.bin VIEW_FRAMES 8
                                    COMMENT "Translating the ${w} workload with the generator")
    quenlo_generated_code_library(${lib} ${files})
  endif()
  add_executable(bench_program_${w} ${CMAKE_SOURCE_DIR}/src/main.cpp)
  target_link_libraries(bench_program_${w} PRIVATE quenlo_app quenlo_mods quenlo_host)
  quenlo_link_generated_tables(bench_program_${w} ${lib})
  list(APPEND QUENLO_BENCH_GENERATED_WORKLOADS ${w})
endforeach()
