# The mod package ZIP reader and DEFLATE decoder under AddressSanitizer: a
# million damaged archives and raw streams.
quenlo_asan_fuzz(mods_archive
  SOURCES
    ${CMAKE_SOURCE_DIR}/src/mods/archive/zip_archive.cpp
    ${CMAKE_SOURCE_DIR}/src/mods/archive/inflate.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/file_io.cpp
    ${CMAKE_SOURCE_DIR}/tests/fuzz/mods_archive_fuzz.cpp
  ITER 1000000)
