# The shared-object check that guards every cached overlay before the loader
# sees it, on damaged and cut headers, under AddressSanitizer.
quenlo_asan_fuzz(overlay_library
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/overlay_library_fuzz.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/dynamic_library.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/file_io.cpp
  LIBS ${CMAKE_DL_LIBS}
  ITER 3000000)
