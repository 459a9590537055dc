# The modules, from the one list both this build and quvo_build read.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/modules.list)
file(STRINGS ${CMAKE_SOURCE_DIR}/modules.list _quvo_module_lines REGEX "^[a-z_]+[ \t]")
foreach(_line IN LISTS _quvo_module_lines)
  string(REGEX REPLACE "[ \t]+" ";" _fields "${_line}")
  list(POP_FRONT _fields _name)
  list(TRANSFORM _fields PREPEND ${CMAKE_SOURCE_DIR}/)
  quvo_add_module(${_name} ${_fields})
endforeach()
