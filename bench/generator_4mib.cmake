# Times the generator on a 4 MiB image and the compile of what it writes,
# one compiler per unit at once (the build's parallel jobs):
#   cmake --build <build> --target bench_generator_4mib
# Prints the seconds of each step and the total.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${IMAGE_TOOL} ${WORK}/image.gba ${WORK}/seeds.toml ${CODE_KIB} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot write the image")
endif()
file(SHA1 ${WORK}/image.gba digest)
string(TIMESTAMP t0 "%s")
execute_process(COMMAND ${GEN} --rom ${WORK}/image.gba --rom-sha1 ${digest} --seeds ${WORK}/seeds.toml
                        --out ${WORK}/out --source-dir ${SRC} --build-dir ${WORK} --units ${JOBS}
                RESULT_VARIABLE rc ERROR_QUIET)
string(TIMESTAMP t1 "%s")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "generator failed: ${rc}")
endif()
# One command per unit; execute_process runs its commands side by side.
set(commands)
file(GLOB units ${WORK}/out/*.cpp)
foreach(u ${units})
  list(APPEND commands COMMAND ${CXX} -std=c++20 -O2 -c -w -I${SRC}/src -I${GENERATED_INCLUDE} ${u} -o ${u}.o)
endforeach()
execute_process(${commands} RESULT_VARIABLE rc)
string(TIMESTAMP t2 "%s")
math(EXPR gen "${t1} - ${t0}")
math(EXPR compile "${t2} - ${t1}")
math(EXPR total "${t2} - ${t0}")
file(SIZE ${WORK}/image.gba size)
message(STATUS "4 MiB image (${size} bytes): generator ${gen} s, compile of the units (${JOBS} at once) ${compile} s, "
               "total ${total} s (target < 120)")
