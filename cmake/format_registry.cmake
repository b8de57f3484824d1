# The readers of the format registry, read from src/imaging/format_registry.def
# one line at a time: TAMBLOR_REGISTERED(Name, ...) or TAMBLOR_ADDED(Name, ...).
# Sets TAMBLOR_REGISTERED_READERS to the distinct Names in list order. The
# imaging library checks at compile time that their number is the number of
# readers the list registers (TAMBLOR_REGISTRY_LINES_FOUND), so a line this
# reader misses fails the build instead of leaving a reader without its fuzz
# target.
set(TAMBLOR_FORMAT_REGISTRY_LIST ${CMAKE_SOURCE_DIR}/src/imaging/format_registry.def)
file(STRINGS ${TAMBLOR_FORMAT_REGISTRY_LIST} registry_lines REGEX "^TAMBLOR_(REGISTERED|ADDED)\\(")
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TAMBLOR_FORMAT_REGISTRY_LIST})
set(TAMBLOR_REGISTERED_READERS)
foreach(line ${registry_lines})
  string(REGEX REPLACE "^TAMBLOR_(REGISTERED|ADDED)\\(([A-Za-z0-9]+),.*$" "\\2" reader "${line}")
  list(APPEND TAMBLOR_REGISTERED_READERS ${reader})
endforeach()
list(REMOVE_DUPLICATES TAMBLOR_REGISTERED_READERS)
list(LENGTH TAMBLOR_REGISTERED_READERS TAMBLOR_REGISTERED_READER_COUNT)
if(TAMBLOR_REGISTERED_READER_COUNT EQUAL 0)
  message(FATAL_ERROR "no readers found in ${TAMBLOR_FORMAT_REGISTRY_LIST}")
endif()
