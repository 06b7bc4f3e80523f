# module.cmake -- the jar as a module: a program of its own module that
# requires jex.jext4j is compiled against the jar on the module path and run
# there, the native library loading from inside the jar.
#   cmake -DJAVAC=... -DJAVA=... -DJAR_FILE=<jext4j.jar> -DMODULE=<name>
#         -DSOURCES=<tests/module> -DWORK=<dir> -P module.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var JAVAC JAVA JAR_FILE MODULE SOURCES WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "module.cmake needs -D${var}=...")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${JAVAC} -Xlint:all -Werror --module-path ${JAR_FILE} -d ${WORK}/classes
                        ${SOURCES}/module-info.java ${SOURCES}/moduletest/Main.java
                RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(failed)
  message(FATAL_ERROR "javac on the module path failed (${failed}):\n${out}${err}")
endif()
# No class path, no library path: the module path alone.
execute_process(COMMAND ${JAVA} --module-path ${JAR_FILE}:${WORK}/classes
                        -m jex.moduletest/moduletest.Main ${MODULE}
                RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(failed)
  message(FATAL_ERROR "the program on the module path failed (${failed}):\n${out}${err}")
endif()
message(STATUS "${out}")
