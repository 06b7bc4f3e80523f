# The Maven-style artifact of the Java binding: the jar (with its natives),
# a sources jar, a javadoc jar (javadoc must pass -Xdoclint:all -Werror)
# and a pom, each with a .sha1 beside it.  `cmake --install` lays them out
# as a Maven repository under share/maven-repo/<group>/jext4j/<version>/,
# usable offline as a local repository (maven-metadata-local.xml) or as a
# file:// repository (maven-metadata.xml).  Included by java/CMakeLists.txt.
include(GNUInstallDirs)
if(NOT Java_JAVADOC_EXECUTABLE)
  message(FATAL_ERROR "no javadoc beside the JDK's javac (Java_JAVADOC_EXECUTABLE)")
endif()
set(JEX_MAVEN_GROUP jex)
set(jex_maven_dir ${CMAKE_CURRENT_BINARY_DIR}/maven)
set(jex_maven_base ${jex_maven_dir}/jext4j-${PROJECT_VERSION})
string(TIMESTAMP JEX_MAVEN_UPDATED "%Y%m%d%H%M%S" UTC)

configure_file(${CMAKE_CURRENT_LIST_DIR}/pom.xml.in ${jex_maven_base}.pom @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/maven-metadata.xml.in ${jex_maven_dir}/maven-metadata.xml @ONLY)

add_custom_command(OUTPUT ${jex_maven_base}-sources.jar
                   COMMAND ${Java_JAR_EXECUTABLE} --create --file ${jex_maven_base}-sources.jar
                           -C ${CMAKE_CURRENT_LIST_DIR}/src/main/java .
                   DEPENDS ${jext4j_sources} COMMENT "Packing the sources jar" VERBATIM)
add_custom_command(OUTPUT ${jex_maven_base}-javadoc.jar
                   COMMAND ${CMAKE_COMMAND} -E rm -rf ${jex_maven_dir}/javadoc
                   COMMAND ${Java_JAVADOC_EXECUTABLE} -Xdoclint:all -Werror -quiet
                           -d ${jex_maven_dir}/javadoc ${jext4j_sources}
                   COMMAND ${Java_JAR_EXECUTABLE} --create --file ${jex_maven_base}-javadoc.jar
                           -C ${jex_maven_dir}/javadoc .
                   DEPENDS ${jext4j_sources} COMMENT "Javadoc of the Java binding" VERBATIM)
add_custom_command(OUTPUT ${jex_maven_base}.jar
                   COMMAND ${CMAKE_COMMAND} -E copy ${jext4j_jar_file} ${jex_maven_base}.jar
                   DEPENDS ${jext4j_jar_file} jext4j_jar VERBATIM)
set(jex_maven_files ${jex_maven_base}.jar ${jex_maven_base}-sources.jar ${jex_maven_base}-javadoc.jar
    ${jex_maven_base}.pom)
set(jex_maven_sums "")
foreach(f IN LISTS jex_maven_files)
  add_custom_command(OUTPUT ${f}.sha1
                     COMMAND ${CMAKE_COMMAND} -DFILE=${f} -P ${CMAKE_CURRENT_LIST_DIR}/tests/sha1.cmake
                     DEPENDS ${f} ${CMAKE_CURRENT_LIST_DIR}/tests/sha1.cmake VERBATIM)
  list(APPEND jex_maven_sums ${f}.sha1)
endforeach()
add_custom_target(jext4j_maven ALL DEPENDS ${jex_maven_files} ${jex_maven_sums})

set(jex_maven_dest ${CMAKE_INSTALL_DATADIR}/maven-repo/${JEX_MAVEN_GROUP}/jext4j)
install(FILES ${jex_maven_files} ${jex_maven_sums} DESTINATION ${jex_maven_dest}/${PROJECT_VERSION}
        COMPONENT maven)
install(FILES ${jex_maven_dir}/maven-metadata.xml DESTINATION ${jex_maven_dest} COMPONENT maven)
install(FILES ${jex_maven_dir}/maven-metadata.xml DESTINATION ${jex_maven_dest}
        RENAME maven-metadata-local.xml COMPONENT maven)

# The layout, checked in a fresh prefix.
add_test(NAME java_maven_layout
         COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DPREFIX=${jex_maven_dir}/prefix
                 -DGROUP=${JEX_MAVEN_GROUP} -DVERSION=${PROJECT_VERSION} -DJAR=${Java_JAR_EXECUTABLE}
                 -P ${CMAKE_CURRENT_LIST_DIR}/tests/maven-layout.cmake)

# The README's offline recipe with the Maven of the system (scripts/bootstrap
# installs it and the plugins the recipe takes).
find_program(JEX_MVN mvn REQUIRED)
add_test(NAME java_maven_recipe
         COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DWORK=${jex_maven_dir}/recipe
                 -DROOT=${PROJECT_SOURCE_DIR} -DMVN=${JEX_MVN}
                 -P ${CMAKE_CURRENT_LIST_DIR}/tests/maven-recipe.cmake)
set_tests_properties(java_maven_recipe PROPERTIES TIMEOUT 300)
