# package_test.cmake -- makes the package of a build, unpacks it into a
# fresh folder, checks that it holds what a user needs, and runs the tool and
# the JNI host's scenarios from the unpacked tree.  Run by ctest:
#   package_zip  the Windows ZIP, under wine (jext4j.dll and Jex4Vb.dll of the
#                package, its recorder sample registered with the prefix's
#                regsvr32), and builds programs against the tree the ways a
#                Windows user does, and runs them;
#   package_tgz  the Linux archive (SYSTEM linux-x86_64 or linux-aarch64),
#                its programs under EMULATOR when the build is for another
#                CPU, the recorder found through REGISTRY.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)

if(SYSTEM MATCHES "^linux")
  set(generator TGZ)
else()
  set(generator ZIP)
endif()
file(REMOVE ${PACKAGE})
run("cpack" ${CPACK} -G ${generator} --config ${BUILD}/CPackConfig.cmake -B ${BUILD})
if(NOT EXISTS ${PACKAGE})
  message(FATAL_ERROR "cpack made no ${PACKAGE}")
endif()

file(REMOVE_RECURSE ${WORK})
set(tree ${WORK}/jex)
file(MAKE_DIRECTORY ${tree} ${WORK}/run)
run("unpacking" ${CMAKE_COMMAND} -E chdir ${tree} ${CMAKE_COMMAND} -E tar xf ${PACKAGE})

if(SYSTEM MATCHES "^linux")
  include(${CMAKE_CURRENT_LIST_DIR}/package_test_linux.cmake)
  return()
endif()

set(missing "")
foreach(f bin/jext4j.dll bin/Jex4Vb.dll bin/jex.exe share/java/jext4j.jar
          include/jex/jext.h include/jex/jex.hpp include/jex/automation.h
          lib/libjex_store.a lib/libjex_platform.a
          lib/libjext4j.dll.a lib/jext4j.def lib/libJex4Vb.dll.a lib/Jex4Vb.def
          bin/jext.dll lib/libjext.dll.a lib/jext.lib lib/jext.def
          lib/cmake/jex/jexConfig.cmake lib/pkgconfig/jex.pc
          samples/recorder/JexRecorder.dll samples/recorder/recorder.cpp
          samples/recorder/recorder.h samples/recorder/register_win32.cpp
          share/doc/jex/README.md
          bin/JexStore.dll samples/vbscript/client.vbs samples/vbscript/counter.wsc
          samples/vbscript/register.vbs)
  if(NOT EXISTS ${tree}/${f})
    list(APPEND missing ${f})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "the package lacks: ${missing}")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/installed_docs.cmake)
jex_check_installed_docs(${tree} ${ROOT})

# The DLLs are of this build's machine: their PE header names it.
file(READ ${tree}/bin/jext4j.dll header LIMIT 4096 HEX)
if(SYSTEM STREQUAL win64)
  set(machine "50450000" "6486")  # "PE\0\0", then IMAGE_FILE_MACHINE_AMD64
else()
  set(machine "50450000" "4c01")  # IMAGE_FILE_MACHINE_I386
endif()
list(JOIN machine "" machine)
if(NOT header MATCHES "${machine}")
  message(FATAL_ERROR "bin/jext4j.dll is not a ${SYSTEM} DLL")
endif()

# The jar carries the DLL of this package's width, and no other library.
run("listing the jar" ${CMAKE_COMMAND} -E tar tf ${tree}/share/java/jext4j.jar)
string(REPLACE "\n" ";" entries "${output}")
set(natives "")
foreach(entry IN LISTS entries)
  if(entry MATCHES "^jex/native/.*[^/]$")  # files, not folders
    list(APPEND natives ${entry})
  endif()
endforeach()
if(SYSTEM STREQUAL win64)
  set(native jex/native/windows-x86_64/jext4j.dll)
else()
  set(native jex/native/windows-x86/jext4j.dll)
endif()
if(NOT natives STREQUAL native)
  message(FATAL_ERROR "the jar's native libraries are \"${natives}\", not ${native} alone")
endif()

# The tool from the unpacked tree.
set(file ${WORK}/run/tool.jex)
run("jex put" bash ${WINE_RUN} ${tree}/bin/jex.exe put ${file} greeting hello)
run("jex get" bash ${WINE_RUN} ${tree}/bin/jex.exe get ${file} greeting)
string(REGEX REPLACE "\r?\n$" "" output "${output}")
if(NOT output STREQUAL "hello")
  message(FATAL_ERROR "jex.exe get printed \"${output}\", not \"hello\"")
endif()

# ---- Programs built against the unpacked tree -------------------------------
# With the plainest toolchain file (the compilers and the sysroot, no flag of
# this project's), so that whatever the programs need to run comes from the
# package's CMake files.  Each must import nothing but DLLs of Windows (and
# jext.dll, where it links that), and is run under wine in this build's
# prefix, where no compiler runtime DLL is on the search path.
include(${CMAKE_CURRENT_LIST_DIR}/pe_imports.cmake)
if(SYSTEM STREQUAL win64)
  set(msvc_machine x86_64)
  set(dlltool_machine i386:x86-64)
else()
  set(msvc_machine i686)
  set(dlltool_machine i386)
endif()

# Runs a program of the tree's consumers under wine; sets `output` (line
# ends as a Unix program would print them).
function(run_windows what program)
  run("${what}" bash ${WINE_RUN} --exec ${BUILD} ${program} ${ARGN})
  string(REPLACE "\r\n" "\n" out "${output}")
  set(output "${out}" PARENT_SCOPE)
endfunction()

# consumer(NAME SOURCE_DIR PROGRAM SUFFIX EXPECT [EXTRA_DLLS...]): configure
# and build SOURCE_DIR with the compilers ${TRIPLE}-gcc${SUFFIX} and
# ${TRIPLE}-g++${SUFFIX}, find_package(jex) finding the unpacked tree by
# CMAKE_PREFIX_PATH; then check PROGRAM's imports and its output.
function(consumer name source program suffix expect)
  set(dir ${WORK}/${name})
  set(toolchain ${WORK}/toolchain${suffix}.cmake)
  file(WRITE ${toolchain}
       "set(CMAKE_SYSTEM_NAME Windows)\n"
       "set(CMAKE_C_COMPILER ${TRIPLE}-gcc${suffix})\n"
       "set(CMAKE_CXX_COMPILER ${TRIPLE}-g++${suffix})\n"
       "set(CMAKE_RC_COMPILER ${TRIPLE}-windres)\n"
       "set(CMAKE_FIND_ROOT_PATH /usr/${TRIPLE})\n"
       "set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)\n"
       "set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)\n"
       "set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)\n")
  run("${name}: configure" ${CMAKE_COMMAND} -S ${source} -B ${dir} -G ${GENERATOR}
      -DCMAKE_TOOLCHAIN_FILE=${toolchain} -DCMAKE_PREFIX_PATH=${tree} -DCMAKE_BUILD_TYPE=Release)
  run("${name}: build" ${CMAKE_COMMAND} --build ${dir})
  jex_pe_check_imports(${OBJDUMP} ${dir}/${program} EXTRA ${ARGN})
  run_windows("${name}" ${dir}/${program})
  if(NOT output STREQUAL "${expect}")
    message(FATAL_ERROR "${name}: ${program} printed \"${output}\", not \"${expect}\"")
  endif()
endfunction()

# The static store, from C and from C++ (jex.hpp with both thread models of
# Debian's mingw-w64 compilers: -win32, the default, and -posix).
consumer(c_win32_model ${CONSUMERS}/c c_app.exe "-win32" "hello\n")
consumer(c_posix_model ${CONSUMERS}/c c_app.exe "-posix" "hello\n")
consumer(cpp_win32_model ${CONSUMERS}/cpp cpp_app.exe "-win32" "example.org\n")
consumer(cpp_posix_model ${CONSUMERS}/cpp cpp_app.exe "-posix" "example.org\n")
# The C one again, compiled by hand with the flags of the tree's jex.pc.
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${tree}/lib/pkgconfig)
run("pkg-config" ${PKG_CONFIG} --cflags --libs jex)
separate_arguments(pc_flags UNIX_COMMAND "${output}")
file(MAKE_DIRECTORY ${WORK}/c_pkg_config)
run("c_pkg_config: build" ${TRIPLE}-gcc-win32 ${CONSUMERS}/c/app.c -o ${WORK}/c_pkg_config/c_app.exe
    ${pc_flags})
jex_pe_check_imports(${OBJDUMP} ${WORK}/c_pkg_config/c_app.exe)
run_windows("c_pkg_config" ${WORK}/c_pkg_config/c_app.exe)
if(NOT output STREQUAL "hello\n")
  message(FATAL_ERROR "c_pkg_config: c_app.exe printed \"${output}\", not \"hello\"")
endif()
# jext.dll through its mingw-w64 import library.
consumer(dll_mingw ${CAPI_TESTS}/consumer dll_app.exe "-win32" "" jext.dll)

# jext.dll from a CMake project of the Microsoft ABI: clang in its cl mode
# (clang-cl, here a link to clang) with lld-link, no C library, linking
# jex::jext, which must bring jext.lib, and an import library of KERNEL32
# made here, nothing else.
set(msvc ${WORK}/msvc)
file(MAKE_DIRECTORY ${msvc}/bin)
file(READ ${CAPI_TESTS}/msvc/kernel32.def kernel32)
if(SYSTEM STREQUAL win64)
  string(REGEX REPLACE "@[0-9]+" "" kernel32 "${kernel32}")  # no stdcall names on x64
endif()
file(WRITE ${msvc}/kernel32.def "${kernel32}")
run("kernel32.lib" ${DLLTOOL} -m ${dlltool_machine} -k -d ${msvc}/kernel32.def -l ${msvc}/kernel32.lib)
file(CREATE_LINK ${CLANG} ${msvc}/bin/clang-cl SYMBOLIC)
file(WRITE ${msvc}/toolchain.cmake
     "set(CMAKE_SYSTEM_NAME Windows)\n"
     "set(CMAKE_C_COMPILER ${msvc}/bin/clang-cl)\n"
     "set(CMAKE_C_COMPILER_TARGET ${msvc_machine}-pc-windows-msvc)\n"
     "set(CMAKE_LINKER ${LLD_LINK})\n"
     "set(CMAKE_C_COMPILER_WORKS ON)  # its check would link a C library\n"
     "set(CMAKE_C_FLAGS_INIT \"/W4 /WX /clang:-ffreestanding /GS-\")\n"
     "set(CMAKE_EXE_LINKER_FLAGS_INIT \"/entry:start /nodefaultlib /manifest:no\")\n"
     "set(CMAKE_C_STANDARD_LIBRARIES ${msvc}/kernel32.lib CACHE STRING \"\")\n")
run("msvc_app: configure" ${CMAKE_COMMAND} -S ${CAPI_TESTS}/msvc -B ${msvc}/build -G ${GENERATOR}
    -DCMAKE_TOOLCHAIN_FILE=${msvc}/toolchain.cmake -DCMAKE_PREFIX_PATH=${tree}
    -DCMAKE_BUILD_TYPE=Release)
run("msvc_app: build" ${CMAKE_COMMAND} --build ${msvc}/build)
file(READ ${msvc}/build/build.ninja rules)
if(NOT rules MATCHES "lib/jext\\.lib" OR rules MATCHES "libjext\\.dll\\.a")
  message(FATAL_ERROR "msvc_app was not linked against jext.lib alone")
endif()
jex_pe_imports(${OBJDUMP} ${msvc}/build/msvc_app.exe imports)
if(NOT imports STREQUAL "jext.dll;kernel32.dll")
  message(FATAL_ERROR "msvc_app.exe imports ${imports}, not jext.dll and KERNEL32.dll alone")
endif()
run_windows("msvc_app" ${msvc}/build/msvc_app.exe)
jex_pe_check_imports(${OBJDUMP} ${tree}/bin/jext.dll)

# The scenarios against the package's DLLs.
run("regsvr32" bash ${WINE_RUN} --exec ${BUILD} regsvr32 /s ${tree}/samples/recorder/JexRecorder.dll)
execute_process(COMMAND bash ${WINE_RUN} ${HOST} --library ${tree}/bin/jext4j.dll
                        --scenarios ${SCENARIOS} --dir ${WORK}/run
                        --lib service=${SERVICE} --lib bridge=${tree}/bin/Jex4Vb.dll
                RESULT_VARIABLE failed OUTPUT_VARIABLE out)
run("regsvr32 /u" bash ${WINE_RUN} --exec ${BUILD} regsvr32 /u /s ${tree}/samples/recorder/JexRecorder.dll)
if(failed)
  message(FATAL_ERROR "the scenarios failed from the unpacked tree (${failed}):\n${out}")
endif()
string(REGEX MATCH "[0-9]+ scenarios, 0 failed" summary "${out}")

# The VBScript samples from the unpacked tree: Jex.Store registered with
# regsvr32, the server with its script, and the client run as a user runs
# it (it finds bin/Jex4Vb.dll of the tree by itself).
string(REPLACE "/" "\\" vbscript "Z:${tree}/samples/vbscript")
string(REPLACE "/" "\\" store_dll "Z:${tree}/bin/JexStore.dll")
run("regsvr32 JexStore.dll" bash ${WINE_RUN} --exec ${BUILD} regsvr32 /s ${store_dll})
run("register.vbs" bash ${WINE_RUN} --exec ${BUILD} cscript //nologo ${vbscript}\\register.vbs)
execute_process(COMMAND bash ${WINE_RUN} --exec ${BUILD} cscript //nologo ${vbscript}\\client.vbs
                RESULT_VARIABLE failed OUTPUT_VARIABLE client)
run("register.vbs /u" bash ${WINE_RUN} --exec ${BUILD} cscript //nologo ${vbscript}\\register.vbs /u)
run("regsvr32 /u JexStore.dll" bash ${WINE_RUN} --exec ${BUILD} regsvr32 /u /s ${store_dll})
if(failed OR NOT client MATCHES "all [0-9]+ checks passed")
  message(FATAL_ERROR "the VBScript client failed from the unpacked tree (${failed}):\n${client}")
endif()
string(REGEX MATCH "all [0-9]+ checks passed" checked "${client}")
message(STATUS "${PACKAGE}: complete; jex.exe works; C, C++ and jext.dll programs (mingw-w64, "
               "Microsoft ABI) built against it run; ${summary} from the unpacked tree; "
               "the VBScript client: ${checked}")
