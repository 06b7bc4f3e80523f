# Cross build for 64-bit Windows with mingw-w64 (x86_64); tests under wine in
# a 64-bit prefix.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(JEX_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
