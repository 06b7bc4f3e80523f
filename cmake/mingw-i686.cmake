# Cross build for 32-bit Windows with mingw-w64 (i686); tests under wine in
# a 32-bit prefix.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(JEX_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
