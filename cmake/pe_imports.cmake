# pe_imports.cmake -- what a Windows program or DLL loads: the names of the
# DLLs in its import table, read with objdump -p.  Included by the scripts
# that check jext.dll and the programs built against the Windows package.
#
#   jex_pe_check_imports(OBJDUMP FILE [EXTRA dll...])
# fails unless every DLL that FILE imports is a DLL of Windows itself
# (below) or one of EXTRA: so a program that would need a runtime DLL of the
# compiler (libstdc++-6.dll, libgcc_s_*.dll, libwinpthread-1.dll) to start,
# or anything else that is not on every Windows, is caught here rather than
# on the user's machine.
set(JEX_PE_SYSTEM_DLLS kernel32.dll msvcrt.dll advapi32.dll user32.dll shell32.dll ole32.dll
    oleaut32.dll ntdll.dll)

function(jex_pe_imports objdump file out)
  execute_process(COMMAND ${objdump} -p ${file} OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${objdump} -p ${file} failed (${failed})")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${listing}")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^DLL Name: " "" name "${line}")
    string(TOLOWER "${name}" name)
    list(APPEND names "${name}")
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

function(jex_pe_check_imports objdump file)
  cmake_parse_arguments(arg "" "" "EXTRA" ${ARGN})
  set(allowed ${JEX_PE_SYSTEM_DLLS})
  foreach(dll IN LISTS arg_EXTRA)
    string(TOLOWER "${dll}" dll)
    list(APPEND allowed "${dll}")
  endforeach()
  jex_pe_imports(${objdump} ${file} names)
  if(NOT names)
    message(FATAL_ERROR "${file} imports nothing: not a program or DLL objdump can read")
  endif()
  set(foreign "")
  foreach(name IN LISTS names)
    if(NOT name IN_LIST allowed)
      list(APPEND foreign ${name})
    endif()
  endforeach()
  if(foreign)
    message(FATAL_ERROR "${file} imports DLLs a Windows machine may lack: ${foreign} (all: ${names})")
  endif()
endfunction()
