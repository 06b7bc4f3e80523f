# maven-recipe.cmake -- the README's offline Maven recipe, as printed: its
# settings.xml (every repository but jex mirrored by the system's Maven
# repository), its pom.xml (the install prefix /opt/jex replaced by a fresh
# one) and its App.java, built and run with `mvn -s settings.xml compile
# exec:java` in a fresh local repository.  Where the network can be taken
# away (unshare -n, as root), Maven runs without one.
#   cmake -DBUILD=... -DWORK=... -DROOT=<source tree> -DMVN=... -P maven-recipe.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var BUILD WORK ROOT MVN)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "maven-recipe.cmake needs -D${var}=...")
  endif()
endforeach()
include(${ROOT}/cmake/readme_blocks.cmake)

include(${ROOT}/cmake/run.cmake)

file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
set(app ${WORK}/app)
run("cmake --install (maven)" ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix} --component maven)

# The recipe's three files, each the one README block that is it.
set(found "")
jex_readme_blocks(${ROOT}/README.md xml xml)
foreach(i RANGE 1 ${xml_COUNT})
  if(xml_${i} MATCHES "^<settings>")
    file(WRITE ${app}/settings.xml "${xml_${i}}\n")
    list(APPEND found settings.xml)
  elseif(xml_${i} MATCHES "^<project")
    string(REPLACE "file:///opt/jex/" "file://${prefix}/" pom "${xml_${i}}")
    if(pom STREQUAL xml_${i})
      message(FATAL_ERROR "the README's pom.xml does not name file:///opt/jex/")
    endif()
    file(WRITE ${app}/pom.xml "${pom}\n")
    list(APPEND found pom.xml)
  endif()
endforeach()
jex_readme_blocks(${ROOT}/README.md java java)
foreach(i RANGE 1 ${java_COUNT})
  if(java_${i} MATCHES "\npublic class App ")
    file(WRITE ${app}/src/main/java/App.java "${java_${i}}\n")
    list(APPEND found App.java)
  endif()
endforeach()
list(SORT found)
if(NOT found STREQUAL "App.java;pom.xml;settings.xml")
  message(FATAL_ERROR "the README's Maven recipe: found ${found}, not App.java, pom.xml, settings.xml once each")
endif()

# The command the README prints; a home of its own, so no user settings or
# local repository take part.
set(command ${MVN} -B -s settings.xml -Dmaven.repo.local=${WORK}/m2 compile exec:java)
execute_process(COMMAND unshare -n true RESULT_VARIABLE no_unshare OUTPUT_QUIET ERROR_QUIET)
if(NOT no_unshare)
  set(command unshare -n ${command})
endif()
run("mvn" ${CMAKE_COMMAND} -E env HOME=${WORK}/home ${CMAKE_COMMAND} -E chdir ${app} ${command})
string(ASCII 27 escape)  # Maven colours its output even in batch mode
string(REGEX REPLACE "${escape}\\[[0-9;]*m" "" output "${output}")
if(NOT output MATCHES "\nhello, JexStore\\[open, 42 bytes\\]\n")
  message(FATAL_ERROR "the recipe's program did not print what the README says:\n${output}")
endif()
if(no_unshare)
  message(STATUS "the README's Maven recipe works (the network could not be taken away here)")
else()
  message(STATUS "the README's Maven recipe works without a network")
endif()
