# codes.cmake -- writes the table of the texts of the return codes and the
# text faults, read from the lines of jext.h that define them:
#
#   cmake -DHEADER=<jext.h> -DOUTPUT=<file> -DLANGUAGE=c|java -P codes.cmake
#
# Each "#define JEX_OK ...", "#define JEX_E_<NAME> (<number>)" and
# "#define JEX_FAULT_<NAME> <number>" line carries its text as a comment on
# the same line; the unknown texts are the strings of JEX_UNKNOWN_CODE_TEXT
# and JEX_UNKNOWN_FAULT_TEXT.  c: two initializer lists for the store
# library (JEX_CODE_TEXTS, JEX_FAULT_TEXTS); java: the class jex.Codes, with
# each code (JEX_OK, JEX_E_*) and option bit (JEX_OPT_*) as a constant too.  A
# numbered code without a text, or a text that would need escaping, stops
# the build.
cmake_minimum_required(VERSION 3.25)
file(STRINGS ${HEADER} lines REGEX "^#define JEX_(OK|E_|FAULT_|UNKNOWN_)")
set(c_codes "")
set(c_faults "")
set(java_codes "")
set(java_faults "")
set(unknown_code "")
set(unknown_fault "")
foreach(line IN LISTS lines)
  if(line MATCHES "^#define JEX_UNKNOWN_(CODE|FAULT)_TEXT \"([^\"\\\\]*)\"$")
    if(CMAKE_MATCH_1 STREQUAL "CODE")
      set(unknown_code "${CMAKE_MATCH_2}")
    else()
      set(unknown_fault "${CMAKE_MATCH_2}")
    endif()
    continue()
  endif()
  # An alias of another code (JEX_E_NO_LIBRARY) has no number of its own.
  if(NOT line MATCHES "^#define JEX_[A-Z0-9_]+ +\\(?-?[0-9]")
    continue()
  endif()
  if(NOT line MATCHES "^#define (JEX_(OK|E_[A-Z0-9_]+|FAULT_[A-Z0-9_]+)) +\\(?(-?[0-9]+)\\)? +/\\* ([^\"\\\\]+) \\*/$")
    message(FATAL_ERROR "${HEADER}: no one-line text (without quotes or backslashes) on: ${line}")
  endif()
  set(name ${CMAKE_MATCH_1})
  set(number ${CMAKE_MATCH_3})
  set(text "${CMAKE_MATCH_4}")
  if(name MATCHES "^JEX_FAULT_")
    string(APPEND c_faults "    {${name}, \"${text}\"}, \\\n")
    string(APPEND java_faults "            case ${number} -> \"${text}\";\n")
  else()
    string(APPEND c_codes "    {${name}, \"${text}\"}, \\\n")
    string(APPEND java_codes "            case ${number} -> \"${text}\";\n")
  endif()
endforeach()
if(c_codes STREQUAL "" OR c_faults STREQUAL "" OR unknown_code STREQUAL "" OR unknown_fault STREQUAL "")
  message(FATAL_ERROR "${HEADER}: the codes, the faults or their unknown texts are missing")
endif()

# java: every code, alias and option bit also as a constant of its C name.
set(java_constants "")
file(STRINGS ${HEADER} constant_lines REGEX "^#define JEX_(OK|E_[A-Z0-9_]+|OPT_[A-Z0-9_]+) ")
foreach(line IN LISTS constant_lines)
  if(NOT line MATCHES "^#define (JEX_[A-Z0-9_]+) +\\(?(-?[0-9]+|JEX_[A-Z0-9_]+)\\)?( |$)")
    message(FATAL_ERROR "${HEADER}: neither a number nor another name on: ${line}")
  endif()
  string(APPEND java_constants "    static final int ${CMAKE_MATCH_1} = ${CMAKE_MATCH_2};\n")
endforeach()

if(LANGUAGE STREQUAL "c")
  set(content "// Generated from jext.h by store/codes.cmake; edit jext.h instead.
#define JEX_CODE_TEXTS \\
${c_codes}
#define JEX_FAULT_TEXTS \\
${c_faults}
")
elseif(LANGUAGE STREQUAL "java")
  set(content "// Generated from jext.h by store/codes.cmake; edit jext.h instead.
package jex;

/** The store's codes and option bits by their C names, and the texts of its codes and text faults. */
final class Codes {

    private Codes() {}

${java_constants}

    /** The meaning of a return code; a fixed text for a number that is none. */
    static String codeText(int code) {
        return switch (code) {
${java_codes}            default -> \"${unknown_code}\";
        };
    }

    /** The text of a fault kind; a fixed text for a number that is none. */
    static String faultText(int fault) {
        return switch (fault) {
${java_faults}            default -> \"${unknown_fault}\";
        };
    }
}
")
else()
  message(FATAL_ERROR "LANGUAGE must be c or java, not '${LANGUAGE}'")
endif()
file(CONFIGURE OUTPUT ${OUTPUT} CONTENT "${content}" @ONLY)
