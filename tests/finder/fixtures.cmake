# Guest images of the function finder tests: hand-written multi-function
# programs and idioms, and gcc-compiled Thumb functions for the register
# preservation analysis. Each gets "<name>.nms" (nm -S: symbol sizes).
function(_quenlo_finder_sizes name)
  set(elf ${QUENLO_FIXTURE_OUT}/${name}.elf)
  set(nms ${QUENLO_FIXTURE_OUT}/${name}.nms)
  add_custom_command(OUTPUT ${nms}
    COMMAND ${Python3_EXECUTABLE} -c
            "import subprocess, sys; open(sys.argv[2], 'w').write(subprocess.run([sys.argv[1], '-S', '-n', '--defined-only', '--special-syms', sys.argv[3]], capture_output=True, text=True, check=True).stdout)"
            ${QUENLO_ARM_NM} ${nms} ${elf}
    DEPENDS ${elf}
    VERBATIM)
  add_custom_target(fixture_${name}_sizes DEPENDS ${nms})
  add_dependencies(quenlo_fixtures fixture_${name}_sizes)
endfunction()

quenlo_arm_binary(NAME finder_multi BASE 0x02000000 SOURCES fixtures/finder_multi.s)
_quenlo_finder_sizes(finder_multi)
quenlo_arm_binary(NAME finder_idioms SOURCES fixtures/finder_idioms.s)
_quenlo_finder_sizes(finder_idioms)
quenlo_arm_binary(NAME finder_preserve SOURCES fixtures/finder_preserve.s)
_quenlo_finder_sizes(finder_preserve)

find_program(QUENLO_ARM_GCC arm-none-eabi-gcc)
if(QUENLO_ARM_GCC)
  set(cc_dir ${QUENLO_FIXTURE_OUT}/obj/finder_callconv)
  file(MAKE_DIRECTORY ${cc_dir})
  set(cc_src ${CMAKE_CURRENT_LIST_DIR}/fixtures/callconv.c)
  set(cc_obj ${cc_dir}/callconv.o)
  set(cc_elf ${QUENLO_FIXTURE_OUT}/finder_callconv.elf)
  set(cc_bin ${QUENLO_FIXTURE_OUT}/finder_callconv.bin)
  add_custom_command(OUTPUT ${cc_obj}
    COMMAND ${QUENLO_ARM_GCC} -mcpu=arm7tdmi -mthumb -O2 -ffreestanding -nostdlib -c -o ${cc_obj} ${cc_src}
    DEPENDS ${cc_src}
    COMMENT "Compiling fixture finder_callconv"
    VERBATIM)
  add_custom_command(OUTPUT ${cc_elf}
    COMMAND ${QUENLO_ARM_LD} -T ${QUENLO_FIXTURE_TOOLS}/fixture.ld --defsym=quenlo_fixture_base=0x08000000
            -o ${cc_elf} ${cc_obj}
    DEPENDS ${cc_obj} ${QUENLO_FIXTURE_TOOLS}/fixture.ld
    VERBATIM)
  add_custom_command(OUTPUT ${cc_bin}
    COMMAND ${QUENLO_ARM_OBJCOPY} -O binary ${cc_elf} ${cc_bin}
    DEPENDS ${cc_elf}
    VERBATIM)
  add_custom_target(fixture_finder_callconv DEPENDS ${cc_bin})
  add_dependencies(quenlo_fixtures fixture_finder_callconv)
  _quenlo_finder_sizes(finder_callconv)
else()
  message(WARNING "arm-none-eabi-gcc not found: the finder's compiled fixtures are skipped (run scripts/setup.sh)")
endif()
