# Damaged state.toml texts, cheat code lists, "MODS" sections and sidecar
# files under AddressSanitizer.
quenlo_asan_fuzz(mods_state
  SOURCES
    ${CMAKE_SOURCE_DIR}/src/mods/cheats/codebreaker.cpp
    ${CMAKE_SOURCE_DIR}/src/mods/state/mod_state_file.cpp
    ${CMAKE_SOURCE_DIR}/src/mods/providers/mod_state_registry.cpp
    ${CMAKE_SOURCE_DIR}/src/mods/sidecars/mod_state_sidecar.cpp
    ${CMAKE_SOURCE_DIR}/tests/fuzz/mods_state_fuzz.cpp
  LIBS quenlo_host quenlo_diagnostics quenlo_gba quenlo_runtime quenlo_armv4t quenlo_platform
  ITER 1000000)
