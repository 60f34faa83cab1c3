# The settings menu model under AddressSanitizer: random item lists with odd
# paths, long group names and deep nesting, driven by random navigation.
quenlo_asan_fuzz(settings_menu
  SOURCES
    ${CMAKE_SOURCE_DIR}/src/host/menu/settings_menu.cpp
    ${CMAKE_SOURCE_DIR}/src/host/menu/settings_menu_navigation.cpp
    ${CMAKE_SOURCE_DIR}/tests/fuzz/settings_menu_fuzz.cpp
  ITER 20000)
