# The layer order, lowest first, comes from tools/check_layers.py so that the
# build and the include check agree on it.
execute_process(
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/check_layers.py --print-layers
  OUTPUT_VARIABLE QUENLO_LAYERS
  RESULT_VARIABLE _quenlo_layers_rc)
if(NOT _quenlo_layers_rc EQUAL 0 OR NOT QUENLO_LAYERS)
  message(FATAL_ERROR "tools/check_layers.py --print-layers failed (${_quenlo_layers_rc})")
endif()

# quenlo_layer_link(name [PUBLIC lib...] [PRIVATE lib...]): links quenlo_<name>
# to the named lower libraries. A library at or above <name> is refused, so a
# wrong dependency fails at configure time rather than as an include later.
function(quenlo_layer_link name)
  cmake_parse_arguments(QL "" "" "PUBLIC;PRIVATE" ${ARGN})
  if(QL_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quenlo_layer_link(${name} [PUBLIC lib...] [PRIVATE lib...]): bad arguments ${QL_UNPARSED_ARGUMENTS}")
  endif()
  list(FIND QUENLO_LAYERS ${name} own)
  if(own LESS 0)
    message(FATAL_ERROR "quenlo_${name}: '${name}' is not a layer (${QUENLO_LAYERS})")
  endif()
  foreach(scope PUBLIC PRIVATE)
    foreach(dep ${QL_${scope}})
      list(FIND QUENLO_LAYERS ${dep} rank)
      if(rank LESS 0 OR NOT rank LESS own)
        message(FATAL_ERROR "quenlo_${name} may not depend on quenlo_${dep}: only layers below ${name} "
                            "(lowest first: ${QUENLO_LAYERS})")
      endif()
      target_link_libraries(quenlo_${name} ${scope} quenlo_${dep})
    endforeach()
  endforeach()
endfunction()
