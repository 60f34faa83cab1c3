# quenlo_generated_unit_count(<image size in bytes> <out var>): the number
# of generated code sources for an image, one per 32 KiB of it (8 to 256),
# so that each compiles in seconds and the build's parallel jobs share them:
# a 4 MiB image gets 128.
function(quenlo_generated_unit_count size out)
  math(EXPR units "${size} / 32768")
  if(units LESS 8)
    set(units 8)
  elseif(units GREATER 256)
    set(units 256)
  endif()
  set(${out} ${units} PARENT_SCOPE)
endfunction()
