# maven-layout.cmake -- installs the Maven component of BUILD into PREFIX
# and checks the repository layout a Maven or Gradle build resolves
# GROUP:jext4j:VERSION from: the four files and their digests, the pom's
# coordinates, the metadata, and what each jar holds.
#
#   cmake -DBUILD=<build> -DPREFIX=<dir> -DGROUP=<g> -DVERSION=<v> -DJAR=<jar tool> -P maven-layout.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} --component maven
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install of the maven component failed: ${rc}")
endif()
string(REPLACE "." "/" group_path ${GROUP})
set(base ${PREFIX}/share/maven-repo/${group_path}/jext4j)
set(v ${base}/${VERSION}/jext4j-${VERSION})

foreach(f ${v}.jar ${v}-sources.jar ${v}-javadoc.jar ${v}.pom)
  if(NOT EXISTS ${f} OR NOT EXISTS ${f}.sha1)
    message(FATAL_ERROR "missing ${f} or its .sha1")
  endif()
  file(SHA1 ${f} digest)
  file(READ ${f}.sha1 recorded)
  if(NOT digest STREQUAL recorded)
    message(FATAL_ERROR "${f}.sha1 holds ${recorded}, the file's digest is ${digest}")
  endif()
endforeach()

file(READ ${v}.pom pom)
foreach(want "<groupId>${GROUP}</groupId>" "<artifactId>jext4j</artifactId>" "<version>${VERSION}</version>"
             "<packaging>jar</packaging>")
  string(FIND "${pom}" "${want}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the pom lacks ${want}")
  endif()
endforeach()
foreach(meta maven-metadata.xml maven-metadata-local.xml)
  file(READ ${base}/${meta} text)
  string(FIND "${text}" "<version>${VERSION}</version>" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${meta} does not list ${VERSION}")
  endif()
endforeach()

# What each jar holds.
function(expect_entries jar)
  execute_process(COMMAND ${JAR} tf ${jar} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot list ${jar}")
  endif()
  foreach(entry ${ARGN})
    string(FIND "${listing}" "${entry}\n" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${jar} lacks ${entry}")
    endif()
  endforeach()
endfunction()
expect_entries(${v}.jar jex/Jext4j.class jex/JexStore.class jex/native/linux-x86_64/libjext4j.so)
expect_entries(${v}-sources.jar jex/Jext4j.java jex/JexStore.java jex/JexException.java)
expect_entries(${v}-javadoc.jar index.html jex/JexStore.html jex/Jext4j.html)
message(STATUS "maven layout under ${base}: ok")
