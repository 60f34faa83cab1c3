# Times the generator on a 4 MiB image and the compile of what it writes the
# way a generated build compiles it: as many units as the build would make
# for the image, the generated-code flags and precompiled generated_code.h,
# run by ninja with the build's parallel jobs:
#   cmake --build <build> --target bench_generator_4mib
# Prints the seconds of each step and the total.
include(${SRC}/tools/generator/GeneratedUnits.cmake)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${IMAGE_TOOL} ${WORK}/image.gba ${WORK}/seeds.toml ${CODE_KIB} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot write the image")
endif()
file(SHA1 ${WORK}/image.gba digest)
file(SIZE ${WORK}/image.gba size)
quenlo_generated_unit_count(${size} units)
# With a BIOS, as a build given one runs it: its code translated too, and
# the image's run on the console model that finds the RAM code.
file(SHA1 ${BIOS} bios_digest)
string(TIMESTAMP t0 "%s")
execute_process(COMMAND ${GEN} --rom ${WORK}/image.gba --rom-sha1 ${digest} --seeds ${WORK}/seeds.toml
                        --bios ${BIOS} --bios-sha1 ${bios_digest}
                        --out ${WORK}/out --source-dir ${SRC} --build-dir ${WORK} --units ${units}
                RESULT_VARIABLE rc OUTPUT_VARIABLE gen_out ERROR_QUIET)
string(TIMESTAMP t1 "%s")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "generator failed: ${rc}")
endif()
# The compile flags of the build, then those of generated code.
separate_arguments(flags UNIX_COMMAND "${CXX_FLAGS}")
list(APPEND flags -std=c++20 ${OPTIONS} -w -I${SRC}/src -I${GENERATED_INCLUDE})
list(JOIN flags " " flags)
file(WRITE ${WORK}/pch/guest_pch.h "#include \"runtime/codegen/generated_code.h\"\n")
set(ninja "rule pch\n  command = ${CXX} ${flags} -x c++-header $in -o $out\n"
          "rule cxx\n  command = ${CXX} ${flags} -include ${WORK}/pch/guest_pch.h -c $in -o $out\n"
          "build ${WORK}/pch/guest_pch.h.gch: pch ${WORK}/pch/guest_pch.h\n")
file(GLOB sources ${WORK}/out/*.cpp)
foreach(s ${sources})
  string(APPEND ninja "build ${s}.o: cxx ${s} | ${WORK}/pch/guest_pch.h.gch\n")
endforeach()
file(WRITE ${WORK}/build.ninja ${ninja})
set(jobs)
if(JOBS)
  set(jobs -j ${JOBS})
endif()
# GNU time, where there is one, adds the compilers' CPU time: on a loaded
# machine the seconds alone say little about the build's own cost.
find_program(TIME_TOOL time PATHS /usr/bin NO_DEFAULT_PATH)
set(timed)
if(TIME_TOOL)
  set(timed ${TIME_TOOL} -f "cpu %U %S" -o ${WORK}/cpu.txt)
endif()
execute_process(COMMAND ${timed} ${NINJA} -C ${WORK} ${jobs} RESULT_VARIABLE rc OUTPUT_QUIET)
string(TIMESTAMP t2 "%s")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the compile of the generated units failed: ${rc}")
endif()
set(cpu "")
if(EXISTS ${WORK}/cpu.txt)
  file(STRINGS ${WORK}/cpu.txt line REGEX "^cpu ")
  if(line MATCHES "^cpu ([0-9.]+) ([0-9.]+)")
    set(cpu ", compilers' CPU time ${CMAKE_MATCH_1} s user + ${CMAKE_MATCH_2} s system")
  endif()
endif()
list(LENGTH sources n)
math(EXPR gen "${t1} - ${t0}")
math(EXPR compile "${t2} - ${t1}")
math(EXPR total "${t2} - ${t0}")
if(NOT JOBS)
  set(JOBS "ninja's default")
endif()
string(REGEX MATCHALL "generate_guest_code: [^\n]*" gen_lines "${gen_out}")
foreach(l ${gen_lines})
  message(STATUS "${l}")
endforeach()
message(STATUS "4 MiB image (${size} bytes, ${CODE_KIB} KiB of code): generator ${gen} s, compile of the ${n} units "
               "(${JOBS} jobs) ${compile} s${cpu}, total ${total} s (target < 120)")
