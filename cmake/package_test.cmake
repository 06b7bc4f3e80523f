# package_test.cmake -- makes the Windows ZIP of a build, unpacks it into a
# fresh folder, checks that it holds what a Windows user needs, and runs
# jex.exe and the JNI host's scenarios from the unpacked tree under wine
# (jext4j.dll and Jex4Vb.dll of the package, its recorder sample registered
# with the prefix's regsvr32).  Run by ctest (test package_zip).
cmake_minimum_required(VERSION 3.25)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(failed)
    message(FATAL_ERROR "${what} failed (${failed}):\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE ${PACKAGE})
run("cpack" ${CPACK} -G ZIP --config ${BUILD}/CPackConfig.cmake -B ${BUILD})
if(NOT EXISTS ${PACKAGE})
  message(FATAL_ERROR "cpack made no ${PACKAGE}")
endif()

file(REMOVE_RECURSE ${WORK})
set(tree ${WORK}/jex)
file(MAKE_DIRECTORY ${tree} ${WORK}/run)
run("unpacking" ${CMAKE_COMMAND} -E chdir ${tree} ${CMAKE_COMMAND} -E tar xf ${PACKAGE})

set(missing "")
foreach(f bin/jext4j.dll bin/Jex4Vb.dll bin/jex.exe share/java/jext4j.jar
          include/jex/jext.h include/jex/jex.hpp include/jex/automation.h
          lib/libjex_store.a lib/libjex_platform.a
          lib/libjext4j.dll.a lib/jext4j.def lib/libJex4Vb.dll.a lib/Jex4Vb.def
          lib/cmake/jex/jexConfig.cmake lib/pkgconfig/jex.pc
          samples/recorder/JexRecorder.dll samples/recorder/recorder.cpp
          samples/recorder/recorder.h samples/recorder/register_win32.cpp
          share/doc/jex/README.md share/doc/jex/automation.md share/doc/jex/cli.md
          bin/JexStore.dll samples/vbscript/client.vbs samples/vbscript/counter.wsc
          samples/vbscript/register.vbs)
  if(NOT EXISTS ${tree}/${f})
    list(APPEND missing ${f})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "the package lacks: ${missing}")
endif()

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

# The tool from the unpacked tree.
set(file ${WORK}/run/tool.jex)
run("jex put" bash ${WINE_RUN} ${tree}/bin/jex.exe put ${file} greeting hello)
run("jex get" bash ${WINE_RUN} ${tree}/bin/jex.exe get ${file} greeting)
string(REGEX REPLACE "\r?\n$" "" output "${output}")
if(NOT output STREQUAL "hello")
  message(FATAL_ERROR "jex.exe get printed \"${output}\", not \"hello\"")
endif()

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
message(STATUS "${PACKAGE}: complete; jex.exe works; ${summary} from the unpacked tree; "
               "the VBScript client: ${checked}")
