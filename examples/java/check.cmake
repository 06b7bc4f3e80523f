# Runs the Java demo through its runner and checks what it printed: the exit
# status, the lines that show the store's answers, and the calls the recorder
# server wrote back into the store.
#
#   cmake -DRUNNER=<build>/examples/java/run-demo -P check.cmake
if(NOT RUNNER)
  message(FATAL_ERROR "usage: cmake -DRUNNER=<run-demo> -P check.cmake")
endif()

execute_process(COMMAND ${RUNNER} RESULT_VARIABLE status
                OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message("${output}")
if(errors)
  message("standard error:\n${errors}")
endif()

set(problems "")
if(NOT status EQUAL 0)
  string(APPEND problems "  exit status ${status}, not 0\n")
endif()

# Lines the demo prints only when the store and the server gave the expected
# answers.  (One argument each: some hold a semicolon.)
function(expect_line line)
  string(FIND "${output}" "${line}" at)
  if(at EQUAL -1)
    set(problems "${problems}  missing: ${line}\n" PARENT_SCOPE)
  endif()
endfunction()
expect_line([[KeyGet "colour|sky" (no record of its own) -> "blue", inherited from "colour"]])
expect_line([[KeyGet "profile" -> "\nname~Ada\nborn~1815", a Jex text inside a value]])
expect_line([[ArrayFetch "palette" -> 3 items [red, green, blue]; KeyGetM "palette" 2 -> "green"]])
expect_line([[TableOpen "people" -> 2 columns, 2 rows, first row 1; TableFetchRow 2 -> "Alan", 1912]])
expect_line([[KeyList -> 8 keys: greeting, colour, count, profile, palette, people|1, people|2, people|#]])
expect_line([[bytes, the same text; there KeyGet "profile~name" -> "Ada"]])
expect_line([["Jex4VBJexi" -> 0]])
expect_line([[CallJexi "Activate" -> rtCode 0; the server set Recorder|Active -> "1"]])
expect_line([[CallJexi "Hello, recorder" -> rtCode 0; Recorder|Calls -> 2]])
expect_line([[CallJexi "Deactivate" -> rtCode 0; Recorder|Active -> "0"]])
expect_line([[server wrote: Recorder|Calls -> 3;]])
expect_line([[demo: every step gave back what was stored]])

# The three calls, in order, each with the store's address.
set(calls "Activate" "Hello, recorder" "Deactivate")
set(number 0)
foreach(command IN LISTS calls)
  math(EXPR number "${number} + 1")
  if(NOT output MATCHES "call ${number}: Record\\(store 0x[0-9a-f]+, \"${command}\"\\)")
    string(APPEND problems "  missing: call ${number}: Record(store 0x..., \"${command}\")\n")
  endif()
endforeach()

if(output MATCHES "FAILED")
  string(APPEND problems "  the demo reported a failed step\n")
endif()

if(problems)
  message(FATAL_ERROR "the Java demo did not print what it should:\n${problems}")
endif()
