# Damaged package manifests under AddressSanitizer.
quenlo_asan_fuzz(mods_manifest
  SOURCES
    ${CMAKE_SOURCE_DIR}/src/mods/manifest/manifest.cpp
    ${CMAKE_SOURCE_DIR}/src/mods/manifest/mod_package.cpp
    ${CMAKE_SOURCE_DIR}/src/mods/catalog/mod_catalog.cpp
    ${CMAKE_SOURCE_DIR}/src/mods/cheats/codebreaker.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/file_io.cpp
    ${CMAKE_SOURCE_DIR}/tests/fuzz/mods_manifest_fuzz.cpp
  ITER 500000)
