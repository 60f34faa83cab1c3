# Compile options of emitted guest code, added to its own warning options:
# GCC's store motion and load-after-store removal keep the CPU record's
# fields in registers across the runs between the runtime's out-of-line
# paths, and a longer jump-threading limit lets the charge after a check
# skip its own test of the quiet spell (other compilers get none).
set(QUENLO_EMITTED_CODE_OPTIONS
    "$<$<CXX_COMPILER_ID:GNU>:-fgcse-sm>;$<$<CXX_COMPILER_ID:GNU>:-fgcse-las>;$<$<CXX_COMPILER_ID:GNU>:--param=max-jump-thread-duplication-stmts=100>")

# quenlo_test(name LIBS lib... [SOURCES extra...] [DETAIL lib...]
#             [SERIAL pattern...]): one GoogleTest executable test_<name> from
# tests/<name>/*.cpp, registered with CTest. DETAIL opens the private
# src/<lib>/detail folder of a library whose internals the tests check.
# SERIAL names wall-clock tests (gtest filter patterns) that run alone, so
# the load of the others does not decide them.
function(quenlo_test name)
  cmake_parse_arguments(QT "" "" "LIBS;SOURCES;DETAIL;SERIAL" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${name}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs} ${QT_SOURCES} ${CMAKE_SOURCE_DIR}/tests/work_dir/private_work_dir.cpp)
  foreach(lib ${QT_LIBS})
    target_link_libraries(test_${name} PRIVATE quenlo_${lib})
  endforeach()
  target_link_libraries(test_${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main quenlo_testsupport)
  foreach(lib ${QT_DETAIL})
    target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/src/${lib}/detail)
  endforeach()
  target_compile_definitions(test_${name} PRIVATE
      QUENLO_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/${name}"
      QUENLO_FIXTURE_DIR="${CMAKE_BINARY_DIR}/fixtures")
  set(filter)
  if(QT_SERIAL)
    list(JOIN QT_SERIAL ":" serial_patterns)
    set(filter TEST_FILTER "-${serial_patterns}")
  endif()
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 ${filter}
      PROPERTIES ENVIRONMENT "SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy")
  foreach(pattern ${QT_SERIAL})
    string(REGEX REPLACE "[.]?[*]" "" serial_name "${pattern}")
    add_test(NAME ${name}.serial.${serial_name} COMMAND test_${name} --gtest_filter=${pattern})
    set_tests_properties(${name}.serial.${serial_name} PROPERTIES RUN_SERIAL TRUE
        ENVIRONMENT "SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy")
  endforeach()
  if(TARGET quenlo_fixtures)
    add_dependencies(test_${name} quenlo_fixtures)
  endif()
endfunction()

# quenlo_asan_fuzz(name SOURCES src... [ITER n]): a fuzz loop built with
# AddressSanitizer from the given sources (library sources included
# directly, so the rest of the build stays uninstrumented), run by CTest.
# A loop that compiles a library's sources compiles them with that library's
# include folders, its private detail/ folder among them.
function(quenlo_asan_fuzz name)
  cmake_parse_arguments(QF "" "ITER" "SOURCES;LIBS" ${ARGN})
  add_executable(fuzz_${name} ${QF_SOURCES} ${CMAKE_SOURCE_DIR}/tests/work_dir/private_work_dir.cpp)
  target_include_directories(fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated
                             ${CMAKE_SOURCE_DIR}/tests)
  set(libs_compiled)
  foreach(src ${QF_SOURCES})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${src})
    if(rel MATCHES "^([^/.][^/]*)/")
      if(TARGET quenlo_${CMAKE_MATCH_1})
        list(APPEND libs_compiled quenlo_${CMAKE_MATCH_1})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES libs_compiled)
  foreach(lib ${libs_compiled})
    target_include_directories(fuzz_${name} PRIVATE $<TARGET_PROPERTY:${lib},INCLUDE_DIRECTORIES>)
  endforeach()
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer -O1)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=address,undefined)
  foreach(lib ${QF_LIBS})
    target_link_libraries(fuzz_${name} PRIVATE ${lib})
  endforeach()
  if(NOT QF_ITER)
    set(QF_ITER 1000000)
  endif()
  add_test(NAME fuzz.${name} COMMAND fuzz_${name} ${QF_ITER})
  set_tests_properties(fuzz.${name} PROPERTIES
      ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
      TIMEOUT 900)
endfunction()

# quenlo_tsan_test(name SOURCES src...): a threaded check built with
# ThreadSanitizer from the given sources (library sources included directly,
# the rest of the build stays uninstrumented), run by CTest. A data race
# ends the run with a failure.
function(quenlo_tsan_test name)
  cmake_parse_arguments(QS "" "" "SOURCES" ${ARGN})
  add_executable(tsan_${name} ${QS_SOURCES})
  target_include_directories(tsan_${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(tsan_${name} PRIVATE -fsanitize=thread -fno-omit-frame-pointer -O1 -g)
  target_link_options(tsan_${name} PRIVATE -fsanitize=thread)
  add_test(NAME tsan.${name} COMMAND tsan_${name})
  set_tests_properties(tsan.${name} PROPERTIES ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:exitcode=66" TIMEOUT 300)
endfunction()
