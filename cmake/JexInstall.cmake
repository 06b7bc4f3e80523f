# JexInstall.cmake -- what `cmake --install` puts where, and how a native
# program finds it afterwards: a CMake package (find_package(jex) gives the
# target jex::store) and a pkg-config file (jex.pc).
#
# Included by the top-level CMakeLists.txt after every subdirectory, so that
# the front ends and the tool are known here when they are built.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

cmake_path(SET _jex_root NORMALIZE ${CMAKE_CURRENT_LIST_DIR}/..)
string(REGEX REPLACE "/$" "" _jex_root "${_jex_root}")
if(NOT jex_VERSION)
  set(jex_VERSION ${PROJECT_VERSION})
endif()
if(NOT jex_VERSION)
  set(jex_VERSION 0.0.0)
endif()

# ---- The store library: static, with its platform layer ----------------------
# Both are exported (jex::store links jex::platform).  Their include folders
# name the source tree; wrapped in BUILD_INTERFACE they stay out of the
# installed package, which finds the installed headers instead.
foreach(_t jex_store jex_platform)
  get_target_property(_dirs ${_t} INTERFACE_INCLUDE_DIRECTORIES)
  set(_wrapped)
  foreach(_d IN LISTS _dirs)
    if(_d MATCHES "^\\$<")
      list(APPEND _wrapped "${_d}")
    elseif(_d)
      list(APPEND _wrapped "$<BUILD_INTERFACE:${_d}>")
    endif()
  endforeach()
  set_property(TARGET ${_t} PROPERTY INTERFACE_INCLUDE_DIRECTORIES ${_wrapped})
endforeach()
set_property(TARGET jex_store APPEND PROPERTY INTERFACE_INCLUDE_DIRECTORIES
             "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
set_target_properties(jex_store PROPERTIES EXPORT_NAME store)

# What a consumer needs without saying so.  The store is written in C++: a
# program linked by the C++ driver gets the runtime anyway, any other (a
# project with only C enabled) is given it by name.  The language level of
# jex.hpp (C++17) is a requirement of the target; a C program ignores it.
set(JEX_MINGW_RUNTIME "")
if(MSVC)
  set(JEX_CXX_RUNTIME "")
elseif(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # A mingw-w64 program starts only where the runtime DLLs of its compiler
  # are (libstdc++-6.dll, libgcc_s_*.dll, libwinpthread-1.dll), and Windows
  # has none of them.  So the installed jex::store links those runtimes into
  # the program statically, for C and C++ programs and for either thread
  # model of the compiler; the rest of the program's libraries stay as the
  # program links them.
  set(JEX_CXX_RUNTIME "")
  set(JEX_MINGW_RUNTIME -static-libgcc -static-libstdc++ -Wl,-Bstatic -lstdc++ -lwinpthread
      -Wl,-Bdynamic)
  set_property(TARGET jex_store APPEND PROPERTY INTERFACE_LINK_LIBRARIES
               "$<INSTALL_INTERFACE:${JEX_MINGW_RUNTIME}>")
elseif(CMAKE_CXX_FLAGS MATCHES "-stdlib=libc\\+\\+")
  set(JEX_CXX_RUNTIME c++)
else()
  set(JEX_CXX_RUNTIME stdc++)
endif()
if(JEX_CXX_RUNTIME)
  set_property(TARGET jex_store APPEND PROPERTY INTERFACE_LINK_LIBRARIES
               "$<$<NOT:$<LINK_LANGUAGE:CXX>>:${JEX_CXX_RUNTIME}>")
endif()
target_compile_features(jex_store INTERFACE cxx_std_17)
set_target_properties(jex_platform PROPERTIES EXPORT_NAME platform)

install(TARGETS jex_store jex_platform EXPORT jexTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The public headers: the C interface and the C++ layer over it.  The
# platform seam is the library's own business and stays behind.
install(FILES ${_jex_root}/store/include/jex/jext.h ${_jex_root}/store/include/jex/jex.hpp
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/jex)

install(EXPORT jexTargets NAMESPACE jex:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/jex)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/jexConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/jexConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/jex)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/jexConfigVersion.cmake
                                 VERSION ${jex_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/jexConfig.cmake ${CMAKE_BINARY_DIR}/jexConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/jex)

# pkg-config: the store is static and written in C++, so a C program links
# the C++ runtime too (and the dynamic loader on Linux).  A C++ program needs
# no language flag: jex.hpp is C++17, the compilers' default.
set(JEX_PC_SYSTEM_LIBS)
if(JEX_CXX_RUNTIME)
  set(JEX_PC_SYSTEM_LIBS "-l${JEX_CXX_RUNTIME}")
endif()
if(JEX_MINGW_RUNTIME)
  list(JOIN JEX_MINGW_RUNTIME " " JEX_PC_SYSTEM_LIBS)
endif()
foreach(_lib IN LISTS CMAKE_DL_LIBS)
  string(APPEND JEX_PC_SYSTEM_LIBS " -l${_lib}")
endforeach()
# The file names its prefix relative to its own place, so the installed tree
# may be moved (or installed with --prefix or DESTDIR) and still be right.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(JEX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(JEX_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  string(REGEX REPLACE "[^/]+" ".." _up "${CMAKE_INSTALL_LIBDIR}")
  set(JEX_PC_PREFIX "\${pcfiledir}/../${_up}")
  set(JEX_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(JEX_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(JEX_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/jex.pc.in ${CMAKE_BINARY_DIR}/jex.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/jex.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# ---- The front ends, the jar and the tool ------------------------------------
# jext4j and Jex4Vb are loaded at run time (by the JVM, by Locate), not linked:
# only the library files are installed (no import libraries), beside the
# programs on Windows, where the loader looks for them.
if(WIN32)
  set(_jex_module_dir ${CMAKE_INSTALL_BINDIR})
else()
  set(_jex_module_dir ${CMAKE_INSTALL_LIBDIR})
endif()
foreach(_t jext4j Jex4Vb)
  if(TARGET ${_t})
    install(PROGRAMS $<TARGET_FILE:${_t}> DESTINATION ${_jex_module_dir})
  endif()
endforeach()
if(TARGET jext4j_jar)
  get_target_property(_jar jext4j_jar JAR_FILE)
  install(FILES ${_jar} DESTINATION ${CMAKE_INSTALL_DATADIR}/java)
endif()
if(TARGET jex)
  install(TARGETS jex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# ---- The documentation -------------------------------------------------------
# The README (and CONTRIBUTING.md, which it links) and every page of docs/,
# laid out as in the source tree so that the README's links hold in
# share/doc/jex/ too.
file(GLOB _jex_pages CONFIGURE_DEPENDS ${_jex_root}/docs/*.md)
install(FILES ${_jex_root}/README.md ${_jex_root}/CONTRIBUTING.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${_jex_pages} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

# ---- The check --------------------------------------------------------------
# Installs into a fresh prefix under the build folder and builds programs
# against it with find_package and with pkg-config.  Native builds only.
# The programs are built with this build's compilers and flags, so that an
# instrumented store (the sanitizer presets) links.
if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME jex_install
           COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR}
                   -DWORK=${CMAKE_BINARY_DIR}/install-test
                   -DCONSUMER=${_jex_root}/tools/jex/tests/install -DROOT=${_jex_root}
                   "-DGENERATOR=${CMAKE_GENERATOR}"
                   -DCC=${CMAKE_C_COMPILER} -DCXX=${CMAKE_CXX_COMPILER}
                   "-DCFLAGS=${CMAKE_C_FLAGS}" "-DCXXFLAGS=${CMAKE_CXX_FLAGS}"
                   "-DLDFLAGS=${CMAKE_EXE_LINKER_FLAGS}"
                   -P ${_jex_root}/tools/jex/tests/install_test.cmake)
endif()
