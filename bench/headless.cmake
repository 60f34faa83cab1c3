quenlo_bench(headless LIBS platform gba)
target_compile_definitions(bench_headless PRIVATE
  QUENLO_PROGRAM_PATH="$<TARGET_FILE:OrrivaneQuenlo>"
  QUENLO_FIXTURE_DIR="${CMAKE_BINARY_DIR}/fixtures")
add_dependencies(bench_headless OrrivaneQuenlo)
if(TARGET quenlo_fixtures)
  add_dependencies(bench_headless quenlo_fixtures)
endif()
