# The plug-in library's export lists, made from the one list of its entry
# points (include/tessivar/entry_points.h): the Windows module definition and
# the Linux version script, both in the build tree.
#
#   tessivar_entry_point_files(DEF_VARIABLE MAP_VARIABLE)
#
# sets the two variables to the files' paths.
function(tessivar_entry_point_files def_variable map_variable)
  set(list_file ${PROJECT_SOURCE_DIR}/include/tessivar/entry_points.h)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  file(READ ${list_file} text)
  # Rows "X(Name, Type, required)"; the lines' continuation marks stay out of
  # the names.
  string(REGEX MATCHALL "X\\([A-Z][A-Za-z0-9_]*," rows "${text}")
  if(NOT rows)
    message(FATAL_ERROR "${list_file} lists no entry points")
  endif()
  set(TESSIVAR_DEF_EXPORTS "")
  set(TESSIVAR_MAP_EXPORTS "")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "^X\\(([A-Za-z0-9_]+),$" "\\1" name "${row}")
    string(APPEND TESSIVAR_DEF_EXPORTS "    ${name}\n")
    string(APPEND TESSIVAR_MAP_EXPORTS "      ${name};\n")
  endforeach()
  string(STRIP "${TESSIVAR_DEF_EXPORTS}" TESSIVAR_DEF_EXPORTS)
  string(STRIP "${TESSIVAR_MAP_EXPORTS}" TESSIVAR_MAP_EXPORTS)
  set(def ${PROJECT_BINARY_DIR}/plugin/tessivar.def)
  set(map ${PROJECT_BINARY_DIR}/plugin/tessivar.map)
  configure_file(${PROJECT_SOURCE_DIR}/plugin/tessivar.def.in ${def} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/plugin/tessivar.map.in ${map} @ONLY)
  set(${def_variable} ${def} PARENT_SCOPE)
  set(${map_variable} ${map} PARENT_SCOPE)
endfunction()
