# Guest programs for the tests, assembled at build time with binutils for
# arm-none-eabi. Every fixture lands in ${CMAKE_BINARY_DIR}/fixtures:
#   <name>.elf  linked program (symbols, for objdump)
#   <name>.lst  arm-none-eabi-objdump -d of the .elf
#   <name>.sym  arm-none-eabi-nm -n of the .elf (label addresses for tests)
#   <name>.bin  (quenlo_arm_binary) the flat image
#   <name>.gba  (quenlo_arm_cartridge) the cartridge image with its header
#
# quenlo_arm_binary(NAME n SOURCES a.s ... [BASE addr] [THUMB])
#   Links at BASE (default 0x08000000). THUMB assembles the sources as Thumb
#   unless they say otherwise (.arm / .thumb).
#
# quenlo_arm_cartridge(NAME n SOURCES a.s ... [PAD bytes] [FILL 0xFF|0x00]
#     [TITLE "..."] [GAME_CODE "...."] [MAKER_CODE ".."] [VERSION v]
#     [SAVE_SIGNATURE "EEPROM_V124"] [SAVE_OFFSET off]
#     [ENTRY_WORD w] [FIXED_BYTE b] [UNIT_CODE u] [COMPLEMENT c])
#   The program is linked at 0x080000C0, right after the header, and the
#   entry branch at offset 0 reaches its first instruction (ARM state).
#   PAD defaults to 0x10000 (the image grows to the next power of two when
#   the program does not fit); FILL defaults to 0xFF, like unprogrammed ROM.
#   TITLE defaults to "QUENLO", GAME_CODE to "QFXE", MAKER_CODE to "00",
#   VERSION to 0. The logo area 0x04-0x9F is all zeros (no logo is shipped).
#   SAVE_SIGNATURE is written as its bare bytes at SAVE_OFFSET (default: the
#   first word boundary after the program); the build fails if it would
#   overwrite the program. The last four options exist to build broken
#   headers for negative tests (the complement is otherwise computed).
#
# Relative SOURCES are taken from the directory of the calling list file.
# Each fixture is a dependency of the custom target quenlo_fixtures.

find_program(QUENLO_ARM_AS arm-none-eabi-as)
# Macros shared by the fixture programs.
set(QUENLO_FIXTURE_INCLUDE ${CMAKE_SOURCE_DIR}/tests/fixtures/include)
find_program(QUENLO_ARM_LD arm-none-eabi-ld)
find_program(QUENLO_ARM_OBJCOPY arm-none-eabi-objcopy)
find_program(QUENLO_ARM_OBJDUMP arm-none-eabi-objdump)
find_program(QUENLO_ARM_NM arm-none-eabi-nm)
foreach(tool QUENLO_ARM_AS QUENLO_ARM_LD QUENLO_ARM_OBJCOPY QUENLO_ARM_OBJDUMP QUENLO_ARM_NM)
  if(NOT ${tool})
    message(FATAL_ERROR "test fixtures need binutils-arm-none-eabi (${tool} not found); run scripts/setup.sh")
  endif()
endforeach()
if(NOT Python3_EXECUTABLE)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
endif()

set(QUENLO_FIXTURE_OUT ${CMAKE_BINARY_DIR}/fixtures)
set(QUENLO_FIXTURE_TOOLS ${CMAKE_SOURCE_DIR}/tests/fixtures)
file(MAKE_DIRECTORY ${QUENLO_FIXTURE_OUT})

if(NOT TARGET quenlo_fixtures)
  add_custom_target(quenlo_fixtures)
endif()

# Assembles and links; sets <out_elf> in the caller to the .elf path.
function(_quenlo_arm_link name base thumb out_elf)
  set(objdir ${QUENLO_FIXTURE_OUT}/obj/${name})
  file(MAKE_DIRECTORY ${objdir})
  set(asflags -mcpu=arm7tdmi -mthumb-interwork)
  if(thumb)
    list(APPEND asflags -mthumb)
  endif()
  set(objs)
  set(index 0)
  foreach(src ${ARGN})
    if(NOT IS_ABSOLUTE ${src})
      set(src ${CMAKE_CURRENT_LIST_DIR}/${src})
    endif()
    get_filename_component(src_dir ${src} DIRECTORY)
    get_filename_component(stem ${src} NAME_WE)
    # The index keeps two sources of the same stem apart.
    set(obj ${objdir}/${index}_${stem}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${QUENLO_ARM_AS} ${asflags} -I ${src_dir} -I ${QUENLO_FIXTURE_INCLUDE} --MD ${obj}.d -o ${obj} ${src}
      DEPENDS ${src}
      DEPFILE ${obj}.d
      COMMENT "Assembling fixture ${name}: ${stem}"
      VERBATIM)
    list(APPEND objs ${obj})
    math(EXPR index "${index} + 1")
  endforeach()
  set(elf ${QUENLO_FIXTURE_OUT}/${name}.elf)
  set(ldscript ${QUENLO_FIXTURE_TOOLS}/fixture.ld)
  add_custom_command(OUTPUT ${elf}
    COMMAND ${QUENLO_ARM_LD} -T ${ldscript} --defsym=quenlo_fixture_base=${base} -o ${elf} ${objs}
    DEPENDS ${objs} ${ldscript}
    COMMENT "Linking fixture ${name}"
    VERBATIM)
  set(${out_elf} ${elf} PARENT_SCOPE)
endfunction()

# The objdump and nm listings beside every fixture.
function(_quenlo_arm_listings name elf out_files)
  set(lst ${QUENLO_FIXTURE_OUT}/${name}.lst)
  set(sym ${QUENLO_FIXTURE_OUT}/${name}.sym)
  add_custom_command(OUTPUT ${lst} ${sym}
    COMMAND ${Python3_EXECUTABLE} ${QUENLO_FIXTURE_TOOLS}/elf_listing.py
            --objdump ${QUENLO_ARM_OBJDUMP} --nm ${QUENLO_ARM_NM} --elf ${elf} --lst ${lst} --sym ${sym}
    DEPENDS ${elf} ${QUENLO_FIXTURE_TOOLS}/elf_listing.py
    COMMENT "Listing fixture ${name}"
    VERBATIM)
  set(${out_files} ${lst} ${sym} PARENT_SCOPE)
endfunction()

function(_quenlo_fixture_target name)
  if(TARGET fixture_${name})
    message(FATAL_ERROR "fixture ${name} is defined twice")
  endif()
  add_custom_target(fixture_${name} DEPENDS ${ARGN})
  add_dependencies(quenlo_fixtures fixture_${name})
endfunction()

function(quenlo_arm_binary)
  cmake_parse_arguments(QB "THUMB" "NAME;BASE" "SOURCES" ${ARGN})
  if(QB_UNPARSED_ARGUMENTS OR NOT QB_NAME OR NOT QB_SOURCES)
    message(FATAL_ERROR "quenlo_arm_binary(NAME n SOURCES a.s ... [BASE addr] [THUMB]): bad arguments ${ARGN}")
  endif()
  if(NOT DEFINED QB_BASE)
    set(QB_BASE 0x08000000)
  endif()
  _quenlo_arm_link(${QB_NAME} ${QB_BASE} "${QB_THUMB}" elf ${QB_SOURCES})
  _quenlo_arm_listings(${QB_NAME} ${elf} listings)
  set(bin ${QUENLO_FIXTURE_OUT}/${QB_NAME}.bin)
  add_custom_command(OUTPUT ${bin}
    COMMAND ${QUENLO_ARM_OBJCOPY} -O binary ${elf} ${bin}
    DEPENDS ${elf}
    VERBATIM)
  _quenlo_fixture_target(${QB_NAME} ${bin} ${listings})
endfunction()

function(quenlo_arm_cartridge)
  set(one NAME PAD FILL TITLE GAME_CODE MAKER_CODE VERSION SAVE_SIGNATURE SAVE_OFFSET
          ENTRY_WORD FIXED_BYTE UNIT_CODE COMPLEMENT)
  cmake_parse_arguments(QC "" "${one}" "SOURCES" ${ARGN})
  if(QC_UNPARSED_ARGUMENTS OR NOT QC_NAME OR NOT QC_SOURCES)
    message(FATAL_ERROR "quenlo_arm_cartridge(NAME n SOURCES a.s ... [options]): bad arguments ${ARGN}")
  endif()
  _quenlo_arm_link(${QC_NAME} 0x080000C0 "" elf ${QC_SOURCES})
  _quenlo_arm_listings(${QC_NAME} ${elf} listings)
  set(prog ${QUENLO_FIXTURE_OUT}/obj/${QC_NAME}/program.bin)
  set(gba ${QUENLO_FIXTURE_OUT}/${QC_NAME}.gba)
  set(options)
  foreach(opt PAD FILL TITLE GAME_CODE MAKER_CODE VERSION SAVE_SIGNATURE SAVE_OFFSET
              ENTRY_WORD FIXED_BYTE UNIT_CODE COMPLEMENT)
    if(DEFINED QC_${opt})
      string(TOLOWER ${opt} flag)
      string(REPLACE "_" "-" flag ${flag})
      list(APPEND options --${flag} "${QC_${opt}}")
    endif()
  endforeach()
  add_custom_command(OUTPUT ${gba}
    COMMAND ${QUENLO_ARM_OBJCOPY} -O binary ${elf} ${prog}
    COMMAND ${Python3_EXECUTABLE} ${QUENLO_FIXTURE_TOOLS}/make_cartridge.py
            --program ${prog} --out ${gba} ${options}
    DEPENDS ${elf} ${QUENLO_FIXTURE_TOOLS}/make_cartridge.py
    COMMENT "Building cartridge fixture ${QC_NAME}"
    VERBATIM)
  _quenlo_fixture_target(${QC_NAME} ${gba} ${listings})
endfunction()
