# Guest functions of the CPU-bound test cartridge, emitted at build time and
# compiled into the runtime tests and the bench: bound_thumb and bound_step.
# A second file holds the same two with their native regions, and a RAM-code
# view of the first, compiled with both forms switched on. A third holds the
# ARM frame loop of the idle-wait cartridge (its VCOUNT and flag waits and
# the backdrop write between them), whose picture changes every frame.
add_executable(emit_functions ${CMAKE_CURRENT_LIST_DIR}/gen/emit_functions.cpp)
target_link_libraries(emit_functions PRIVATE quenlo_armv4t)
set(QUENLO_EMITTED_CPU_BOUND ${CMAKE_BINARY_DIR}/generated/emitted_cpu_bound.cpp CACHE INTERNAL "")
set(QUENLO_EMITTED_CPU_BOUND_FORMS ${CMAKE_BINARY_DIR}/generated/emitted_cpu_bound_forms.cpp CACHE INTERNAL "")
set(QUENLO_EMITTED_IDLE_WAIT ${CMAKE_BINARY_DIR}/generated/emitted_idle_wait.cpp CACHE INTERNAL "")
add_custom_command(
  OUTPUT ${QUENLO_EMITTED_CPU_BOUND}
  COMMAND emit_functions ${CMAKE_BINARY_DIR}/fixtures/cart_cpu_bound.gba ${QUENLO_EMITTED_CPU_BOUND}
          g_emitted_cpu_bound_table 0800011C:08000138:1 08000138:08000146:1
  DEPENDS emit_functions quenlo_fixtures ${CMAKE_BINARY_DIR}/fixtures/cart_cpu_bound.gba
  COMMENT "Emitting the CPU-bound cartridge's functions")
add_custom_command(
  OUTPUT ${QUENLO_EMITTED_CPU_BOUND_FORMS}
  COMMAND emit_functions ${CMAKE_BINARY_DIR}/fixtures/cart_cpu_bound.gba ${QUENLO_EMITTED_CPU_BOUND_FORMS}
          g_emitted_cpu_bound_forms_table 0800011C:08000138:1:r 08000138:08000146:1:r 0300011C:03000138:1:v
  DEPENDS emit_functions quenlo_fixtures ${CMAKE_BINARY_DIR}/fixtures/cart_cpu_bound.gba
  COMMENT "Emitting the CPU-bound cartridge's functions with native regions and as a RAM-code view")
add_custom_command(
  OUTPUT ${QUENLO_EMITTED_IDLE_WAIT}
  COMMAND emit_functions ${CMAKE_BINARY_DIR}/fixtures/cart_idle_wait.gba ${QUENLO_EMITTED_IDLE_WAIT}
          g_emitted_idle_wait_table 08000118:0800015C:0
  DEPENDS emit_functions quenlo_fixtures ${CMAKE_BINARY_DIR}/fixtures/cart_idle_wait.gba
  COMMENT "Emitting the idle-wait cartridge's frame loop")
add_custom_target(quenlo_emitted_cpu_bound DEPENDS ${QUENLO_EMITTED_CPU_BOUND} ${QUENLO_EMITTED_CPU_BOUND_FORMS}
                                                   ${QUENLO_EMITTED_IDLE_WAIT})
# The generated form declares every transfer's post-index address, used or
# not, and the shifter carry of a non-flag-setting ARM operand.
set_source_files_properties(${QUENLO_EMITTED_CPU_BOUND} ${QUENLO_EMITTED_CPU_BOUND_FORMS} PROPERTIES COMPILE_OPTIONS
                            "-Wno-unused-variable;${QUENLO_EMITTED_CODE_OPTIONS}")
set_source_files_properties(${QUENLO_EMITTED_IDLE_WAIT} PROPERTIES COMPILE_OPTIONS
                            "-Wno-unused-variable;-Wno-unused-but-set-variable;${QUENLO_EMITTED_CODE_OPTIONS}")
