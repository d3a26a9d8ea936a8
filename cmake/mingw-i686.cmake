# Cross toolchain: 32-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-i686).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TESSIVAR_MINGW_PREFIX i686-w64-mingw32)
# The POSIX thread model: its libstdc++ has std::thread and std::mutex
# (GoogleTest needs them); -static keeps winpthread inside each binary.
set(CMAKE_C_COMPILER ${TESSIVAR_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESSIVAR_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TESSIVAR_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TESSIVAR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Tests run under Wine; CTest prepends this to every test command.
find_program(TESSIVAR_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TESSIVAR_WINE})
