# Source lists shared by the fuzz loops that build the console model under
# AddressSanitizer. Every fuzz list includes this file; the guard keeps the
# globs to one run.
include_guard(GLOBAL)

# The environment-switch reader that the blocks' diagnostics consult.
set(QUENLO_FUZZ_ENV_SOURCES ${CMAKE_SOURCE_DIR}/src/platform/env/env_switch.cpp)

# Bus, mapper, I/O, DMA, timers, serial, sound storage, save chips,
# cartridge devices, cartridge header and digests (the wait tables live in bus/).
file(GLOB_RECURSE QUENLO_FUZZ_MACHINE_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/src/gba/bus/*.cpp ${CMAKE_SOURCE_DIR}/src/gba/mapper/*.cpp
     ${CMAKE_SOURCE_DIR}/src/gba/io/*.cpp ${CMAKE_SOURCE_DIR}/src/gba/dma/*.cpp
     ${CMAKE_SOURCE_DIR}/src/gba/timer/*.cpp ${CMAKE_SOURCE_DIR}/src/gba/serial/*.cpp
     ${CMAKE_SOURCE_DIR}/src/gba/apu/*.cpp ${CMAKE_SOURCE_DIR}/src/gba/save/*.cpp
     ${CMAKE_SOURCE_DIR}/src/gba/gpio/*.cpp ${CMAKE_SOURCE_DIR}/src/gba/cart/*.cpp
     ${CMAKE_SOURCE_DIR}/src/gba/digest/*.cpp)
list(APPEND QUENLO_FUZZ_MACHINE_SOURCES ${QUENLO_FUZZ_ENV_SOURCES})
