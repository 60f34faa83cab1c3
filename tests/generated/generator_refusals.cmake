# Runs the generator on bad inputs; each must fail with its own line and
# write nothing.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# Every source the generator wrote into dir compiles; what names the run in
# the failure.
function(expect_written_sources_compile dir what)
  file(GLOB written ${dir}/*.cpp)
  execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only -Wall -Wextra -Wno-unused-variable
                          -Wno-unused-but-set-variable -Wno-unused-label -I${SRC}/src -I${GENERATED_INCLUDE} ${written}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what}: the written sources do not compile: ${err}")
  endif()
endfunction()

file(SHA1 ${ROM} good)
file(WRITE ${WORK}/short.gba "tiny")
file(WRITE ${WORK}/odd.gba "")
foreach(i RANGE 49)
  file(APPEND ${WORK}/odd.gba "0123")
endforeach()
file(APPEND ${WORK}/odd.gba "x")
file(SHA1 ${WORK}/odd.gba odd)
set(cases
  "wrong digest|--rom,${ROM},--rom-sha1,0000000000000000000000000000000000000000|does not match the configured"
  "no digest|--rom,${ROM},--rom-sha1,abc|no configured cartridge SHA-1"
  "short image|--rom,${WORK}/short.gba,--rom-sha1,${good}|is not a cartridge size"
  "odd size|--rom,${WORK}/odd.gba,--rom-sha1,${odd}|is not a cartridge size"
  "missing image|--rom,${WORK}/none.gba,--rom-sha1,${good}|cannot read"
  "wrong BIOS digest|--rom,${ROM},--rom-sha1,${good},--bios,${BIOS},--bios-sha1,0000000000000000000000000000000000000000|BIOS image SHA-1 [0-9a-f]+ does not match"
  "no BIOS digest|--rom,${ROM},--rom-sha1,${good},--bios,${BIOS}|no configured BIOS SHA-1"
  "short BIOS|--rom,${ROM},--rom-sha1,${good},--bios,${WORK}/short.gba,--bios-sha1,${good}|BIOS image size 4 is not 16384"
  "missing BIOS|--rom,${ROM},--rom-sha1,${good},--bios,${WORK}/none.bin,--bios-sha1,${good}|cannot read"
  "bad namespace|--rom,${ROM},--rom-sha1,${good},--namespace,1st|--namespace 1st is not an identifier"
  "quoted namespace|--rom,${ROM},--rom-sha1,${good},--namespace,a\"b|is not an identifier")
foreach(c ${cases})
  string(REPLACE "," ";" c "${c}")
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 what)
  list(GET parts -1 expect)
  list(REMOVE_AT parts 0 -1)
  execute_process(COMMAND ${GEN} ${parts} --out ${WORK}/out --source-dir ${SRC} --build-dir ${WORK}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(rc EQUAL 0 OR NOT err MATCHES "${expect}")
    message(FATAL_ERROR "${what}: rc ${rc}, stderr: ${err}")
  endif()
  if(EXISTS ${WORK}/out)
    message(FATAL_ERROR "${what}: output written before the refusal")
  endif()
endforeach()
# The right image, but the output outside the build folder.
execute_process(COMMAND ${GEN} --rom ${ROM} --rom-sha1 ${good} --out ${WORK}-elsewhere --source-dir ${SRC}
                        --build-dir ${WORK} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT err MATCHES "lies outside the build folder" OR EXISTS ${WORK}-elsewhere)
  message(FATAL_ERROR "output outside the build folder: rc ${rc}, stderr: ${err}")
endif()
# The right image, but the output inside the source tree (an in-source build).
execute_process(COMMAND ${GEN} --rom ${ROM} --rom-sha1 ${good} --out ${SRC}/src/generated/derived --source-dir ${SRC}
                        --build-dir ${SRC}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT err MATCHES "inside the source tree" OR EXISTS ${SRC}/src/generated/derived)
  message(FATAL_ERROR "output in the source tree: rc ${rc}, stderr: ${err}")
endif()
execute_process(COMMAND ${GEN} --rom ${ROM} --rom-sha1 ${good} --out ${WORK}/out --source-dir ${SRC} --build-dir ${WORK}
                        --units 3
                RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/out/guest_code_02.cpp OR NOT EXISTS ${WORK}/out/guest_tables.cpp)
  message(FATAL_ERROR "good image: rc ${rc}, ${out}")
endif()
# Images of data and of undefined instructions behind a valid entry branch:
# translated or skipped, and every written source still compiles.
execute_process(COMMAND ${PYTHON} -c "
import random, struct, sys
random.seed(24)
head = struct.pack('<I', 0xEA00002E) + bytes(0xBC)
open(sys.argv[1], 'wb').write(head + bytes(random.getrandbits(8) for _ in range(0x4000)))
open(sys.argv[2], 'wb').write(head + struct.pack('<I', 0xE7F000F0) * 0x1000)
open(sys.argv[3], 'wb').write(bytes(random.getrandbits(8) for _ in range(0x4000)))
" ${WORK}/data.gba ${WORK}/undefined.gba ${WORK}/data.bios RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot write the bad images")
endif()
# A BIOS image of data beside the data image.
file(SHA1 ${WORK}/data.bios bios_digest)
foreach(image data undefined)
  file(SHA1 ${WORK}/${image}.gba digest)
  set(bios_args)
  if(image STREQUAL "data")
    set(bios_args --bios ${WORK}/data.bios --bios-sha1 ${bios_digest})
  endif()
  execute_process(COMMAND ${GEN} --rom ${WORK}/${image}.gba --rom-sha1 ${digest} ${bios_args} --out ${WORK}/${image}
                          --source-dir ${SRC} --build-dir ${WORK} --units 2 RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${image} image: rc ${rc}, ${err}")
  endif()
  expect_written_sources_compile(${WORK}/${image} "${image} image")
endforeach()
# A hostile miss-proposal file: every bad entry skipped with its cause, the
# good one taken, and the sources still compile.
file(WRITE ${WORK}/seeds.toml "# proposals\n"
  "[[extra_func]]\naddr = 0x0800011C\nmode = \"thumb\"\nnote = \"fine\"\n\n"
  "[[extra_func]]\naddr = 0x7FFFFFF0\nmode = \"thumb\"\n\n"
  "[[extra_func]]\naddr = 0x0800011E\nmode = \"arm\"\n\n"
  "[[extra_func]]\naddr = 0x08000120\nmode = \"thumb\\\"); system(\\\"x\"\n\n"
  "[[extra_func]]\naddr = 99999999999999999999999\nmode = \"arm\"\n\n"
  "[[extra_func]]\naddr = 0x08000120\nmode = \"thumb\"\nname = \"gf_x\\\"\n bad\"\n\n"
  "[[jump_table]] addr=0x08000000 stride=4 count=4294967295 format=\"abs32\" entries_mode=\"auto\"\n"
  "[[jump_table]]\naddr = 0x08000000\nstride = 2\ncount = 2\n\n"
  "[[jump_table]]\naddr = 0x08000004\ncount = 2\n\n"
  "[[stranger]]\naddr = 0x08000000\n")
execute_process(COMMAND ${GEN} --rom ${ROM} --rom-sha1 ${good} --out ${WORK}/seeded --source-dir ${SRC} --build-dir ${WORK}
                        --units 2 --seeds ${WORK}/seeds.toml --seeds ${WORK}/absent.toml
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "seeded run: rc ${rc}, ${err}")
endif()
foreach(expect "addr outside the image" "addr not aligned to its instruction set" "mode is neither"
               "no readable addr" "count missing or outside 1..4096" "stride other than 4"
               "case 0 points outside the image" "unknown section" "line 2[0-9]: malformed" "absent.toml: cannot read")
  if(NOT err MATCHES "${expect}")
    message(FATAL_ERROR "seeded run: no line for '${expect}' in: ${err}")
  endif()
endforeach()
expect_written_sources_compile(${WORK}/seeded "seeded run")
# Functions that begin at jump-table cases are named after the lowest table
# and case that reach them (at least two digits of case).
execute_process(COMMAND ${PYTHON} -c "
import struct, sys
img = bytearray(0x400)
struct.pack_into('<II', img, 0, 0xEA00002E, 0)
struct.pack_into('<I', img, 0xC0, 0xEAFFFFFE)
for at, r in ((0x200, 1), (0x208, 2), (0x210, 3)):
    struct.pack_into('<HH', img, at, 0x2000 | r, 0x4770)
cases = [0x08000209, 0x08000201, 0x08000209] + [0x08000201] * 97 + [0x08000211]
for i, v in enumerate(cases):
    struct.pack_into('<I', img, 0x240 + 4 * i, v)
open(sys.argv[1], 'wb').write(img)
" ${WORK}/cases.gba RESULT_VARIABLE rc)
file(WRITE ${WORK}/cases.toml "[[jump_table]]\naddr = 0x08000248\ncount = 1\n\n[[jump_table]]\naddr = 0x08000240\ncount = 101\n")
file(SHA1 ${WORK}/cases.gba digest)
execute_process(COMMAND ${GEN} --rom ${WORK}/cases.gba --rom-sha1 ${digest} --seeds ${WORK}/cases.toml --out ${WORK}/cases
                        --source-dir ${SRC} --build-dir ${WORK} --units 1 RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "jump-table cases: rc ${rc}, ${err}")
endif()
file(READ ${WORK}/cases/guest_tables.cpp tables)
foreach(expect "{0x08000200u, \"gf_autojt_08000240_01\"}" "{0x08000208u, \"gf_autojt_08000240_00\"}"
               "{0x08000210u, \"gf_autojt_08000240_100\"}")
  string(FIND "${tables}" "${expect}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "jump-table cases: no ${expect} in: ${tables}")
  endif()
endforeach()
# Functions that callback registries point to are named after the registry
# and the lowest entry that reaches them, before any jump-table name; empty
# slots are gaps, and a registry whose name is no lower-case identifier is
# skipped with its cause.
execute_process(COMMAND ${PYTHON} -c "
import struct, sys
img = bytearray(0x400)
struct.pack_into('<II', img, 0, 0xEA00002E, 0)
struct.pack_into('<I', img, 0xC0, 0xEAFFFFFE)
for at, r in ((0x200, 1), (0x208, 2), (0x218, 4), (0x220, 5), (0x228, 6)):
    struct.pack_into('<HH', img, at, 0x2000 | r, 0x4770)
struct.pack_into('<II', img, 0x230, 0xE3A00001, 0xE12FFF1E)
struct.pack_into('<3I', img, 0x240, 0x08000209, 0x08000201, 0x08000221)
struct.pack_into('<5I', img, 0x280, 0x08000219, 0, 0x08000209, 0x08000219, 0x08000230)
struct.pack_into('<2I', img, 0x2A0, 0x08000221, 0x0E000001)
struct.pack_into('<I', img, 0x2C0, 0x08000229)
open(sys.argv[1], 'wb').write(img)
" ${WORK}/registry.gba RESULT_VARIABLE rc)
file(WRITE ${WORK}/registry.toml
  "[[jump_table]]\naddr = 0x08000240\ncount = 3\n\n"
  "[[callback_registry]]\nname = \"renderer_object_callbacks\"\naddr = 0x08000280\ncount = 5\n\n"
  "[[callback_registry]] name=\"traversal_player_state_callbacks_08029bb0\" addr=0x080002A0 count=2\n"
  "[[callback_registry]]\nname = \"Bad-Name\"\naddr = 0x080002C0\ncount = 1\n\n"
  "[[callback_registry]]\naddr = 0x080002C0\ncount = 1\n")
file(SHA1 ${WORK}/registry.gba digest)
execute_process(COMMAND ${GEN} --rom ${WORK}/registry.gba --rom-sha1 ${digest} --seeds ${WORK}/registry.toml
                        --out ${WORK}/registry --source-dir ${SRC} --build-dir ${WORK} --units 1
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "callback registries: rc ${rc}, ${err}")
endif()
foreach(expect "callback_registry.. at line 11: name is not a lower-case identifier"
               "callback_registry.. at line 16: name is not a lower-case identifier"
               "callback_registry.. at line 10: entry 1 points outside the image")
  if(NOT err MATCHES "${expect}")
    message(FATAL_ERROR "callback registries: no line for '${expect}' in: ${err}")
  endif()
endforeach()
file(READ ${WORK}/registry/guest_tables.cpp tables)
foreach(expect "{0x08000200u, \"gf_autojt_08000240_01\"}" "{0x08000208u, \"gf_renderer_object_callbacks_02\"}"
               "{0x08000218u, \"gf_renderer_object_callbacks_00\"}"
               "{0x08000220u, \"gf_traversal_player_state_callbacks_08029bb0_00\"}"
               "{0x08000230u, \"gf_renderer_object_callbacks_04\"}")
  string(FIND "${tables}" "${expect}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "callback registries: no ${expect} in: ${tables}")
  endif()
endforeach()
foreach(absent "0x08000228u" "gf_tfunc_08000218" "gf_autojt_08000240_00" "gf_autojt_08000240_02" "Bad")
  string(FIND "${tables}" "${absent}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "callback registries: ${absent} in: ${tables}")
  endif()
endforeach()
expect_written_sources_compile(${WORK}/registry "callback registries")
# An ARM interrupt handler that the cartridge code only stores through
# 0x03007FFC (LDR R0,=handler; LDR R1,=0x03007FFC; STR R0,[R1]) is translated.
execute_process(COMMAND ${PYTHON} -c "
import struct, sys
img = bytearray(0x400)
struct.pack_into('<I', img, 0, 0xEA00002E)
struct.pack_into('<6I', img, 0xC0, 0xE59F0008, 0xE59F1008, 0xE5810000, 0xEAFFFFFE, 0x08000200, 0x03007FFC)
struct.pack_into('<2I', img, 0x200, 0xE3A00301, 0xE12FFF1E)
open(sys.argv[1], 'wb').write(img)
" ${WORK}/irq.gba RESULT_VARIABLE rc)
file(SHA1 ${WORK}/irq.gba digest)
execute_process(COMMAND ${GEN} --rom ${WORK}/irq.gba --rom-sha1 ${digest} --out ${WORK}/irq --source-dir ${SRC}
                        --build-dir ${WORK} --units 1 RESULT_VARIABLE rc ERROR_VARIABLE err)
file(READ ${WORK}/irq/guest_tables.cpp tables)
string(FIND "${tables}" "{0x08000200u, \"gf_afunc_08000200\"}" at)
if(NOT rc EQUAL 0 OR at EQUAL -1)
  message(FATAL_ERROR "interrupt handler: rc ${rc}, ${err}, tables: ${tables}")
endif()
# RAM-code views. Without a BIOS image to run the cartridge on there are
# none, and one line says so.
execute_process(COMMAND ${GEN} --rom ${ROM} --rom-sha1 ${good} --out ${WORK}/no_views --source-dir ${SRC}
                        --build-dir ${WORK} --units 1 RESULT_VARIABLE rc OUTPUT_VARIABLE out)
file(READ ${WORK}/no_views/guest_tables.cpp tables)
string(FIND "${tables}" "g_ram_code_view_entries[] = {\n    {0ull, 0u, 0u},\n};" at)
if(NOT rc EQUAL 0 OR NOT out MATCHES "no RAM-code views: no BIOS image" OR at EQUAL -1)
  message(FATAL_ERROR "no BIOS: rc ${rc}, ${out}")
endif()
execute_process(COMMAND ${GEN} --rom ${ROM} --rom-sha1 ${good} --ram-view-bios ${WORK}/short.gba --out ${WORK}/short_bios
                        --source-dir ${SRC} --build-dir ${WORK} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT err MATCHES "BIOS image size 4 is not 16384" OR EXISTS ${WORK}/short_bios)
  message(FATAL_ERROR "short run BIOS: rc ${rc}, ${err}")
endif()
# A cartridge that copies random words to IWRAM and jumps there: whatever
# that runs becomes views and functions at its fixed place or is skipped,
# and the sources still compile.
execute_process(COMMAND ${PYTHON} -c "
import random, struct, sys
random.seed(202)
img = bytearray(0x200)
struct.pack_into('<I', img, 0, 0xEA00002E)
struct.pack_into('<11I', img, 0xC0, 0xE59F0018, 0xE59F1018, 0xE3A02C01, 0xE4903004, 0xE4813004, 0xE2522001,
                 0x1AFFFFFB, 0xE59FF004, 0x08000200, 0x03000000, 0x03000000)
open(sys.argv[1], 'wb').write(img + bytes(random.getrandbits(8) for _ in range(0x400)))
" ${WORK}/ram_junk.gba RESULT_VARIABLE rc)
file(SHA1 ${WORK}/ram_junk.gba digest)
execute_process(COMMAND ${GEN} --rom ${WORK}/ram_junk.gba --rom-sha1 ${digest} --ram-view-bios ${BIOS}
                        --ram-view-frames 4 --out ${WORK}/ram_junk --source-dir ${SRC} --build-dir ${WORK} --units 2
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "RAM-code views" OR NOT out MATCHES "functions at fixed IWRAM places")
  message(FATAL_ERROR "random code in RAM: rc ${rc}, ${out}, ${err}")
endif()
expect_written_sources_compile(${WORK}/ram_junk "random code in RAM")

# Nothing of the run stays behind in the build folder.
file(REMOVE_RECURSE ${WORK})
