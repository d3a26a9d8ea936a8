# The library's folders as layers: one static library per folder, linked to
# exactly the layers the folder may use. The same lists are the include rule
# that tests/layers checks on the sources, so the build and the rule cannot
# drift apart.
#
#   tessivar_layer(NAME [FOLDER folder] [USES layer...] [LINKS target...]
#                  [WIN32_LIBS lib...] [POSIX_LIBS lib...])
#
# compiles FOLDER/*.cpp and FOLDER/<backend>/*.cpp once (FOLDER is NAME
# unless given; target tessivar_NAME_objects, which the plug-in library is
# made of) and archives them as tessivar_NAME for everyone who links the
# layer by name. USES are the layers its files may include, and link; LINKS
# are linked without that right (the whole engine, for a layer that may
# include only the engine's public face). A layer can use only layers
# declared before it, so the layers cannot form a circle. "headers" is the
# public headers (include/tessivar), a layer of its own.

add_library(tessivar_headers INTERFACE)
target_include_directories(tessivar_headers INTERFACE ${PROJECT_SOURCE_DIR}/include)
set_property(GLOBAL PROPERTY TESSIVAR_LAYER_RULES "headers include/tessivar")

function(tessivar_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FOLDER" "USES;LINKS;WIN32_LIBS;POSIX_LIBS")
  if(NOT arg_FOLDER)
    set(arg_FOLDER ${name})
  endif()
  set(links tessivar_flags)
  foreach(used IN LISTS arg_USES arg_LINKS)
    if(NOT TARGET tessivar_${used})
      message(FATAL_ERROR "layer ${name} uses ${used}, which is not declared before it")
    endif()
    list(APPEND links tessivar_${used})
  endforeach()
  if(WIN32)
    list(APPEND links ${arg_WIN32_LIBS})
  else()
    list(APPEND links ${arg_POSIX_LIBS})
  endif()

  file(GLOB sources CONFIGURE_DEPENDS ${arg_FOLDER}/*.cpp ${arg_FOLDER}/${TESSIVAR_BACKEND}/*.cpp)
  add_library(tessivar_${name}_objects OBJECT ${sources})
  target_include_directories(tessivar_${name}_objects PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_definitions(tessivar_${name}_objects PRIVATE TESSIVAR_BUILDING_LIBRARY)
  target_link_libraries(tessivar_${name}_objects PUBLIC ${links})

  add_library(tessivar_${name} STATIC $<TARGET_OBJECTS:tessivar_${name}_objects>)
  target_include_directories(tessivar_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  # Whoever links a layer statically calls its functions directly, not
  # through the plug-in library's imports.
  target_compile_definitions(tessivar_${name} INTERFACE TESSIVAR_STATIC)
  target_link_libraries(tessivar_${name} PUBLIC ${links})

  set_property(GLOBAL APPEND PROPERTY TESSIVAR_LAYERS ${name})
  list(JOIN arg_USES " " uses)
  set_property(GLOBAL APPEND PROPERTY TESSIVAR_LAYER_RULES "${name} ${arg_FOLDER} ${uses}")
endfunction()

# A library of several layers, for whoever links them all by one name (the
# engine's rooms as tessivar_engine); it grants no include right of its own.
function(tessivar_layer_group name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LAYERS")
  add_library(tessivar_${name} INTERFACE)
  foreach(layer IN LISTS arg_LAYERS)
    target_link_libraries(tessivar_${name} INTERFACE tessivar_${layer})
  endforeach()
endfunction()

# An include rule for a folder that is not a library layer (a host program's):
# files under FOLDER may include FOLDER itself and the USES layers.
function(tessivar_include_rule folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "USES")
  list(JOIN arg_USES " " uses)
  set_property(GLOBAL APPEND PROPERTY TESSIVAR_LAYER_RULES "${folder} ${folder} ${uses}")
endfunction()

# The rules, written once every folder has declared its own, for tests/layers.
set(TESSIVAR_LAYER_RULES_FILE ${PROJECT_BINARY_DIR}/layer_rules.txt)
function(tessivar_write_layer_rules)
  get_property(rules GLOBAL PROPERTY TESSIVAR_LAYER_RULES)
  list(JOIN rules "\n" text)
  file(CONFIGURE OUTPUT ${TESSIVAR_LAYER_RULES_FILE} CONTENT "${text}\n")
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL tessivar_write_layer_rules)
