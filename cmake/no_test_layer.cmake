# no_test_layer.cmake -- checks that what ships (the store and platform
# archives, the two libraries, the tool) holds nothing of the platform's test
# layer: no fault injection, counter, fault point or guarded page.  nm lists
# every symbol of a file, local ones too; each file must show the seam's
# HeapGet, so that a file nm cannot read never passes.
#
#   cmake -DNM=<nm> -DFILES=<file|file|...> -P no_test_layer.cmake
string(REPLACE "|" ";" files "${FILES}")
set(forbidden "FailHeapAt|FailFileAt|HeapLive|HeapCalls|FileCalls|GuardedPage|HeapFaultFires|FileFaultFiresWith|LiveUp|LiveDown")
set(failed "")
foreach(file IN LISTS files)
  execute_process(COMMAND ${NM} ${file} OUTPUT_VARIABLE listing RESULT_VARIABLE rc ERROR_QUIET)
  if(rc OR NOT listing MATCHES "HeapGet")
    string(APPEND failed "${file}: ${NM} lists no symbol of the seam\n")
    continue()
  endif()
  string(REGEX MATCHALL "[^\n]*(${forbidden})[^\n]*" found "${listing}")
  if(found)
    list(JOIN found "\n  " found)
    string(APPEND failed "${file} holds the test layer:\n  ${found}\n")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "${failed}")
endif()
message(STATUS "no test layer in: ${files}")
