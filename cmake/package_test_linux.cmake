# package_test_linux.cmake -- the Linux half of package_test.cmake, which
# has made and unpacked the archive into ${tree}: what it holds, the machine
# of its libraries, the tool and the JNI host's scenarios from the unpacked
# tree.
set(missing "")
foreach(f bin/jex ${LIBDIR}/libjext4j.so ${LIBDIR}/libJex4Vb.so share/java/jext4j.jar
          include/jex/jext.h include/jex/jex.hpp ${LIBDIR}/libjex_store.a ${LIBDIR}/libjex_platform.a
          ${LIBDIR}/cmake/jex/jexConfig.cmake ${LIBDIR}/pkgconfig/jex.pc share/man/man1/jex.1
          share/doc/jex/README.md share/doc/jex/docs/cli.md)
  if(NOT EXISTS ${tree}/${f})
    list(APPEND missing ${f})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "the package lacks: ${missing}")
endif()

# The libraries are of this build's machine: the ELF header's machine field
# (little-endian, at offset 18) names it.
if(SYSTEM STREQUAL linux-aarch64)
  set(machine "b700")  # EM_AARCH64
else()
  set(machine "3e00")  # EM_X86_64
endif()
foreach(lib libjext4j.so libJex4Vb.so)
  file(READ ${tree}/${LIBDIR}/${lib} header OFFSET 18 LIMIT 2 HEX)
  if(NOT header STREQUAL machine)
    message(FATAL_ERROR "${LIBDIR}/${lib} is not a ${SYSTEM} library (machine ${header})")
  endif()
endforeach()

# The jar holds the library under its platform's folder, byte for byte.
set(jar_tree ${WORK}/jar)
file(MAKE_DIRECTORY ${jar_tree})
run("unpacking the jar" ${CMAKE_COMMAND} -E chdir ${jar_tree} ${CMAKE_COMMAND} -E tar xf
    ${tree}/share/java/jext4j.jar)
file(SHA256 ${jar_tree}/jex/native/${SYSTEM}/libjext4j.so in_jar)
file(SHA256 ${tree}/${LIBDIR}/libjext4j.so in_lib)
if(NOT in_jar STREQUAL in_lib)
  message(FATAL_ERROR "the jar's jex/native/${SYSTEM}/libjext4j.so is not the package's library")
endif()

# The tool from the unpacked tree.
set(file ${WORK}/run/tool.jex)
run("jex put" ${EMULATOR} ${tree}/bin/jex put ${file} greeting hello)
run("jex get" ${EMULATOR} ${tree}/bin/jex get ${file} greeting)
string(REGEX REPLACE "\n$" "" output "${output}")
if(NOT output STREQUAL "hello")
  message(FATAL_ERROR "jex get printed \"${output}\", not \"hello\"")
endif()

# The scenarios against the package's libraries.
set(ENV{JEX_AUTOMATION_REGISTRY} ${REGISTRY})
execute_process(COMMAND ${EMULATOR} ${HOST} --library ${tree}/${LIBDIR}/libjext4j.so
                        --scenarios ${SCENARIOS} --dir ${WORK}/run
                        --lib service=${SERVICE} --lib bridge=${tree}/${LIBDIR}/libJex4Vb.so
                RESULT_VARIABLE failed OUTPUT_VARIABLE out)
if(failed)
  message(FATAL_ERROR "the scenarios failed from the unpacked tree (${failed}):\n${out}")
endif()
string(REGEX MATCH "[0-9]+ scenarios, 0 failed" summary "${out}")
message(STATUS "${PACKAGE}: complete; jex works; ${summary} from the unpacked tree")
