# What the mingw-w64 cross builds share; the toolchain file of each target
# (mingw-i686.cmake, mingw-x86_64.cmake) sets CMAKE_SYSTEM_PROCESSOR and
# JEX_MINGW_TRIPLE and then includes this file.  ctest runs the executables
# under wine through the wine-run wrapper beside this file.
set(CMAKE_SYSTEM_NAME Windows)

# The posix thread model: its C++ runtime has std::thread and std::mutex,
# which the win32 model lacks.
set(CMAKE_C_COMPILER ${JEX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${JEX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${JEX_MINGW_TRIPLE}-windres)

# Headers and libraries from the mingw sysroot only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${JEX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The mingw runtime (libgcc, libstdc++, winpthread) is linked in statically,
# so executables and DLLs run under wine without any runtime DLL beside them.
set(JEX_MINGW_STATIC "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${JEX_MINGW_STATIC}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${JEX_MINGW_STATIC}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${JEX_MINGW_STATIC}")

# Through bash, so the wrapper works even where a copy lost its mode bits.
set(CMAKE_CROSSCOMPILING_EMULATOR bash ${CMAKE_CURRENT_LIST_DIR}/wine-run)
