# What an installation holds, by component, and where (GNU layout under the
# prefix; Debian's multiarch library folder when the prefix is /usr):
#
#   cli            bin/tessivar, its bash completion
#   library        the plug-in library the command loads (and C hosts load),
#                  lib/<arch>/tessivar/libtessivar.so: a plug-in, not linked
#                  against, so in a folder of its own
#   engine         the C++ engine, lib/<arch>/libtessivar-engine.so.MAJOR
#   lv2, ladspa    lib/lv2/tessivar.lv2 and lib/ladspa/tessivar.so, where
#                  hosts look by default (under /usr and /usr/local)
#   python         the module, in the site folder Debian's python3 reads for
#                  the prefix
#   development    the public headers (include/tessivar), the engine's
#                  linker name, tessivar.pc, the CMake package Tessivar
#   documentation  man pages for the command and each subcommand, the README
#                  and docs/
#
# plugin-formats-user installs the LV2 bundle and the LADSPA library into the
# home of whoever runs the install (~/.lv2, ~/.ladspa), only when named.
#
# The product target builds exactly what the components install, without the
# tests and benchmarks: the demo and the Debian packages build it.
if(WIN32 OR TESSIVAR_FUZZ)
  return()
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

add_custom_target(product)
set(TESSIVAR_DOC_INSTALL_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/tessivar)
set(TESSIVAR_PLUGIN_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/tessivar)
# The installed command finds the plug-in library relative to its own
# folder, so a prefix can move; the link to it (for the XML presets' tree)
# likewise.
file(RELATIVE_PATH plugin_from_bindir /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${TESSIVAR_PLUGIN_INSTALL_DIR})
target_compile_definitions(tessivar_host_common PRIVATE TESSIVAR_PLUGIN_DIR_FROM_BINDIR="${plugin_from_bindir}")
if(TARGET tessivar_cli)
  set_target_properties(tessivar_cli PROPERTIES INSTALL_RPATH "\$ORIGIN/${plugin_from_bindir}")
endif()

# The engine as a shared library: the rooms' objects, of which only the public
# face (engine/api, TESSIVAR_ENGINE_API) is exported. Its SONAME carries the
# project's major version.
add_library(tessivar_engine_shared SHARED)
foreach(room IN LISTS TESSIVAR_ENGINE_ROOMS)
  target_link_libraries(tessivar_engine_shared PRIVATE tessivar_engine_${room}_objects)
endforeach()
find_package(Threads REQUIRED)
target_link_libraries(tessivar_engine_shared PRIVATE Threads::Threads)
target_include_directories(tessivar_engine_shared INTERFACE
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/tessivar> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(tessivar_engine_shared PROPERTIES OUTPUT_NAME tessivar-engine EXPORT_NAME engine
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
target_link_options(tessivar_engine_shared PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/tessivar-engine.map)
set_property(TARGET tessivar_engine_shared APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/tessivar-engine.map)
if(NOT (CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND TESSIVAR_SANITIZE))
  target_link_options(tessivar_engine_shared PRIVATE -Wl,-z,defs)
endif()
add_library(Tessivar::engine ALIAS tessivar_engine_shared)
add_dependencies(product tessivar_engine_shared tessivar)

install(TARGETS tessivar_engine_shared EXPORT TessivarTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT engine NAMELINK_COMPONENT development)
install(TARGETS tessivar LIBRARY DESTINATION ${TESSIVAR_PLUGIN_INSTALL_DIR} COMPONENT library)

# The public headers: the C boundary and the engine's public face, laid out
# as in the tree, so "tessivar/tessivar.h" and "engine/api/..." resolve alike.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/tessivar DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT development FILES_MATCHING PATTERN "*.h")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/engine/api DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tessivar/engine
  COMPONENT development FILES_MATCHING PATTERN "*.h")

set(TESSIVAR_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tessivar)
install(EXPORT TessivarTargets NAMESPACE Tessivar:: DESTINATION ${TESSIVAR_CMAKE_INSTALL_DIR}
  COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TessivarConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TessivarConfig.cmake INSTALL_DESTINATION ${TESSIVAR_CMAKE_INSTALL_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TessivarConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TessivarConfig.cmake ${PROJECT_BINARY_DIR}/TessivarConfigVersion.cmake
  DESTINATION ${TESSIVAR_CMAKE_INSTALL_DIR} COMPONENT development)
# The prefix as seen from the .pc file, so an installation can be moved
# (cmake --install --prefix) and still be found.
file(RELATIVE_PATH TESSIVAR_PC_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" TESSIVAR_PC_PREFIX "${TESSIVAR_PC_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/tessivar.pc.in ${PROJECT_BINARY_DIR}/tessivar.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tessivar.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

if(TARGET tessivar_cli)
  add_dependencies(product tessivar_cli)
  install(TARGETS tessivar_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
  # bash-completion's folder for completions loaded on demand.
  install(FILES ${PROJECT_SOURCE_DIR}/host/cli/completion.bash RENAME tessivar
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT cli)
endif()

if(TARGET tessivar_lv2)
  add_dependencies(product tessivar_lv2 tessivar_ladspa)
  install(DIRECTORY ${TESSIVAR_LV2_DIR}/tessivar.lv2 DESTINATION lib/lv2 COMPONENT lv2)
  install(TARGETS tessivar_ladspa LIBRARY DESTINATION lib/ladspa COMPONENT ladspa)
  install(CODE "file(INSTALL DESTINATION \"\$ENV{HOME}/.lv2\" TYPE DIRECTORY FILES \"${TESSIVAR_LV2_DIR}/tessivar.lv2\")
file(INSTALL DESTINATION \"\$ENV{HOME}/.ladspa\" TYPE MODULE FILES \"$<TARGET_FILE:tessivar_ladspa>\")"
    COMPONENT plugin-formats-user EXCLUDE_FROM_ALL)
endif()

if(TARGET tessivar_python)
  add_dependencies(product tessivar_python)
  # Into the folder Debian's python3 reads under the prefix of the install
  # (known only then, with cmake --install --prefix): /usr/lib/python3/
  # dist-packages for /usr, lib/python3.X/dist-packages for /usr/local, the
  # user's site folder for ~/.local, lib/python3.X/site-packages elsewhere
  # (for PYTHONPATH, or a Python of that prefix). TESSIVAR_PYTHON_INSTALL_DIR
  # names another folder under the prefix. The package is the one the build
  # assembles (python/CMakeLists.txt), the extension beside its Python files.
  set(TESSIVAR_PYTHON_INSTALL_DIR "" CACHE STRING "Where the Python module goes, under the prefix (default: by the prefix)")
  set(version ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR})
  install(CODE "
    set(site \"${TESSIVAR_PYTHON_INSTALL_DIR}\")
    if(NOT site AND CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(site lib/python3/dist-packages)
    elseif(NOT site AND CMAKE_INSTALL_PREFIX STREQUAL \"/usr/local\")
      set(site lib/python${version}/dist-packages)
    elseif(NOT site)
      set(site lib/python${version}/site-packages)
    endif()
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${site}\" TYPE DIRECTORY
      FILES \"${PROJECT_BINARY_DIR}/python/tessivar\" PATTERN __pycache__ EXCLUDE)"
    COMPONENT python)
endif()

# Man pages from the command's own --help (help2man), so they cannot drift
# from it: one for the command, one per subcommand.
find_program(TESSIVAR_HELP2MAN help2man)
if(TARGET tessivar_cli AND TESSIVAR_HELP2MAN)
  set(pages)
  # Each page is made from a stand-in program of the page's name that runs
  # the command or subcommand (help2man names a page after its program), and
  # marks the further synopsis lines as help2man reads them ("or:").
  set(man ${PROJECT_BINARY_DIR}/man)
  foreach(command "" process info save-preset inspect)
    if(command STREQUAL "")
      set(page tessivar)
      set(name "change the pitch of a voice, keeping its timing and formants")
    else()
      set(page tessivar-${command})
      set(name "the ${command} command of tessivar(1)")
    endif()
    set(program ${man}/bin/${page})
    file(GENERATE OUTPUT ${program} CONTENT "#!/bin/sh
'$<TARGET_FILE:tessivar_cli>' ${command} \"$@\" | sed 's/^       tessivar /  or:  tessivar /'
" FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    add_custom_command(OUTPUT ${man}/${page}.1
      COMMAND ${CMAKE_COMMAND} -E env TESSIVAR_COMMON_APPDATA=${man}/appdata
        ${TESSIVAR_HELP2MAN} --no-info --section=1 --name=${name} --version-string=${PROJECT_VERSION}
        --include=${PROJECT_SOURCE_DIR}/host/cli/man.h2m --output=${man}/${page}.1 ${program}
      DEPENDS tessivar_cli tessivar ${program} ${PROJECT_SOURCE_DIR}/host/cli/man.h2m VERBATIM)
    list(APPEND pages ${man}/${page}.1)
  endforeach()
  add_custom_target(tessivar_man ALL DEPENDS ${pages})
  add_dependencies(product tessivar_man)
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT documentation)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${TESSIVAR_DOC_INSTALL_DIR} COMPONENT documentation)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${TESSIVAR_DOC_INSTALL_DIR}/docs COMPONENT documentation)
