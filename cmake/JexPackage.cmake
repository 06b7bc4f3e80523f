# JexPackage.cmake -- the packages: the Linux archive (below), and the
# Windows one: `cpack -G ZIP` in a Windows
# build folder makes jex-<version>-<win32|win64>.zip, which a Windows user
# unpacks and uses as it is:
#
#   bin/              jext4j.dll, Jex4Vb.dll, jext.dll, JexStore.dll (Jex.Store,
#                     its type library inside), jex.exe
#   share/java/       jext4j.jar
#   include/jex/      jext.h, jex.hpp, automation.h
#   lib/              the static store libraries; for each DLL an import
#                     library (lib<name>.dll.a) and its exports (<name>.def);
#                     jext.lib, the MSVC import library of jext.dll
#   lib/cmake/jex/, lib/pkgconfig/   the CMake package and jex.pc
#   samples/recorder/ the recorder automation server: its DLL and sources
#   samples/vbscript/ a VBScript server for the bridge (counter.wsc), its
#                     registration script and a client script
#   share/doc/jex/    README.md, and docs/ with every page of the docs
#
# Included after JexInstall.cmake, whose install rules it adds to.  The test
# package_zip makes the ZIP, unpacks it into a fresh folder, runs jex.exe
# and the JNI host's scenarios from the unpacked tree under wine, and builds
# and runs programs against the tree (the static store, jext.dll).
cmake_path(SET _jex_root NORMALIZE ${CMAKE_CURRENT_LIST_DIR}/..)

# The Linux package: `cpack -G TGZ` in a Linux build folder (x86-64 or
# 64-bit ARM) makes jex-<version>-linux-<x86_64|aarch64>.tar.gz, the install
# tree as it is: bin/jex, the libraries jext4j and Jex4Vb and the static
# store libraries under lib/, share/java/jext4j.jar, include/jex/, the CMake
# package and jex.pc, the man page and share/doc/jex/.  The test
# package_tgz makes it, unpacks it and runs jex and the JNI host's scenarios
# from the unpacked tree (under the emulator for another CPU).  Not made by
# the sanitizer builds, whose libraries need their runtime.
if(NOT JEX_WIN32)
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR NOT TARGET jext4j OR NOT TARGET jex
     OR CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
    return()
  endif()
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(CPACK_SYSTEM_NAME linux-aarch64)
  else()
    set(CPACK_SYSTEM_NAME linux-x86_64)
  endif()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_NAME jex)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(_jex_package jex-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
  set(CPACK_PACKAGE_FILE_NAME ${_jex_package})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  include(CPack)
  add_test(NAME package_tgz
           COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR}
                   -DCPACK=${CMAKE_CPACK_COMMAND}
                   -DPACKAGE=${CMAKE_BINARY_DIR}/${_jex_package}.tar.gz
                   -DWORK=${CMAKE_BINARY_DIR}/package-test
                   "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
                   -DHOST=$<TARGET_FILE:jni_host>
                   -DSCENARIOS=${_jex_root}/java/host/scenarios.txt
                   -DSERVICE=$<TARGET_FILE:jex_testservice_a>
                   -DREGISTRY=${CMAKE_BINARY_DIR}/java/host/automation.reg
                   -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
                   -DSYSTEM=${CPACK_SYSTEM_NAME}
                   -P ${CMAKE_CURRENT_LIST_DIR}/package_test.cmake)
  set_tests_properties(package_tgz PROPERTIES TIMEOUT 300)
  return()
endif()

# The automation seam (Windows side), for servers written in C++.
install(FILES ${_jex_root}/platform/automation/win32/include/jex/automation.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/jex)

# Import libraries and export lists, for a C caller that links a DLL
# instead of loading it.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
foreach(_t jext4j Jex4Vb)
  set(_def ${CMAKE_BINARY_DIR}/package/${_t}.def)
  target_link_options(${_t} PRIVATE "LINKER:--output-def,${_def}")
  install(FILES $<TARGET_LINKER_FILE:${_t}> ${_def} DESTINATION ${CMAKE_INSTALL_LIBDIR})
endforeach()

# The recorder server as a sample: the DLL, registered with regsvr32, and
# the sources it is built from.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_def recorder64.def)
else()
  set(_def recorder.def)
endif()
set(_server ${_jex_root}/bridge/tests/server)
install(PROGRAMS $<TARGET_FILE:JexRecorder> DESTINATION samples/recorder)
install(FILES ${_server}/recorder.cpp ${_server}/recorder.h ${_server}/register_win32.cpp
              ${_server}/${_def} DESTINATION samples/recorder)

# Jex.Store, the store for VB, VBA and scripts, and its VBScript samples.
install(PROGRAMS $<TARGET_FILE:JexStore> DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_jex_root}/samples/vbscript/client.vbs ${_jex_root}/samples/vbscript/counter.wsc
              ${_jex_root}/samples/vbscript/register.vbs DESTINATION samples/vbscript)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_SYSTEM_NAME win32)
endif()
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME jex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(_jex_package jex-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_PACKAGE_FILE_NAME ${_jex_package})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
include(CPack)

# The programs the test builds against the unpacked tree, as Windows
# users build them: with mingw-w64 (Debian's default compilers, of the win32
# thread model, and the posix ones) and for the Microsoft ABI (a CMake
# project of clang-cl and lld-link, no C library, jext.lib).
find_program(JEX_CLANG NAMES clang-14 clang REQUIRED)
find_program(JEX_LLD_LINK NAMES lld-link-14 lld-link REQUIRED)
add_test(NAME package_zip
         COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR}
                 -DCPACK=${CMAKE_CPACK_COMMAND}
                 -DPACKAGE=${CMAKE_BINARY_DIR}/${_jex_package}.zip
                 -DWORK=${CMAKE_BINARY_DIR}/package-test
                 -DWINE_RUN=${_jex_root}/cmake/wine-run
                 -DHOST=$<TARGET_FILE:jni_host>
                 -DSCENARIOS=${_jex_root}/java/host/scenarios.txt
                 -DSERVICE=$<TARGET_FILE:jex_testservice_a>
                 -DSYSTEM=${CPACK_SYSTEM_NAME}
                 -DTRIPLE=${JEX_MINGW_TRIPLE} "-DGENERATOR=${CMAKE_GENERATOR}"
                 -DOBJDUMP=${JEX_OBJDUMP} -DCLANG=${JEX_CLANG} -DLLD_LINK=${JEX_LLD_LINK}
                 -DDLLTOOL=${JEX_LLVM_DLLTOOL}
                 -DCONSUMERS=${_jex_root}/tools/jex/tests/install -DCAPI_TESTS=${_jex_root}/capi/tests
                 -DROOT=${_jex_root}
                 -P ${CMAKE_CURRENT_LIST_DIR}/package_test.cmake)
set_tests_properties(package_zip PROPERTIES RESOURCE_LOCK "recorder_registration;jexstore_registration"
                     TIMEOUT 600)
