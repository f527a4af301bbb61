# A test of qaddbook.dll's self-registration under Wine (cmake -P). A fresh copy of the DLL in a
# folder of its own is registered with "regsvr32 /s", its keys are read back with "reg query",
# and it is unregistered with "regsvr32 /s /u". MODE register checks the keys after registering;
# MODE unregister checks that they are gone after removal and that the copy's deletion at the next
# restart was asked for. Variables: DLL (the built DLL), WORK (the test's folder), MODE.
# WINEPREFIX comes from the test's environment.
set(clsid "{5D3A8E21-7C4B-4E90-B1F6-2A9C0D7E4B13}")
set(libid "{C4E17B52-0A9D-4B6E-8F23-91D5A6C07E48}")

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${DLL} DESTINATION ${WORK})
get_filename_component(dll_name ${DLL} NAME)
# The copy's path as Wine names it: drive Z: is the root of the file system.
string(REPLACE "/" "\\" windows_path "Z:${WORK}/${dll_name}")

# Runs wine with the arguments; the exit code and standard output land in code and out.
function(run_wine code out)
  execute_process(COMMAND wine ${ARGN} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result
                  OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 240)
  set(${code} ${result} PARENT_SCOPE)
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

# Fails the test unless the key exists (want 1) or is absent (want 0); the key's listing lands in
# out.
function(check_key key want out)
  run_wine(code listing reg query "${key}")
  if(want AND NOT code EQUAL 0)
    message(FATAL_ERROR "missing after registration: ${key}")
  elseif(NOT want AND code EQUAL 0)
    message(FATAL_ERROR "still there after removal: ${key}\n${listing}")
  endif()
  set(${out} "${listing}" PARENT_SCOPE)
endfunction()

run_wine(code out regsvr32 /s ${dll_name})
if(NOT code EQUAL 0)
  message(FATAL_ERROR "regsvr32 failed to register (${code}): ${out}")
endif()

if(MODE STREQUAL "register")
  check_key("HKCR\\CLSID\\${clsid}\\InprocServer32" 1 listing)
  string(TOLOWER "${listing}" listing_lower)
  string(TOLOWER "${windows_path}" path_lower)
  string(FIND "${listing_lower}" "${path_lower}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "InprocServer32 does not name ${windows_path}:\n${listing}")
  endif()
  if(NOT listing MATCHES "ThreadingModel[ \t]+REG_SZ[ \t]+Apartment")
    message(FATAL_ERROR "InprocServer32 lacks ThreadingModel Apartment:\n${listing}")
  endif()
  check_key("HKCR\\CLSID\\${clsid}\\ProgID" 1 listing)
  if(NOT listing MATCHES "QAddBook\\.QAutoComplete\\.1")
    message(FATAL_ERROR "unexpected ProgID:\n${listing}")
  endif()
  check_key("HKCR\\QAddBook.QAutoComplete\\CLSID" 1 listing)
  check_key("HKCR\\TypeLib\\${libid}" 1 listing)
  # Safe for scripting and for initialisation from persistent data.
  check_key("HKCR\\CLSID\\${clsid}\\Implemented Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}"
            1 listing)
  check_key("HKCR\\CLSID\\${clsid}\\Implemented Categories\\{7DD95802-9882-11CF-9FA9-00AA006C42C4}"
            1 listing)
endif()

run_wine(code out regsvr32 /s /u ${dll_name})
if(NOT code EQUAL 0)
  message(FATAL_ERROR "regsvr32 /u failed (${code}): ${out}")
endif()

if(MODE STREQUAL "unregister")
  check_key("HKCR\\CLSID\\${clsid}" 0 listing)
  check_key("HKCR\\QAddBook.QAutoComplete" 0 listing)
  check_key("HKCR\\QAddBook.QAutoComplete.1" 0 listing)
  run_wine(code listing reg query
           "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager" /v
           PendingFileRenameOperations)
  string(TOLOWER "${listing}" listing_lower)
  string(TOLOWER "${WORK}/${dll_name}" unix_lower)
  string(REPLACE "/" "\\" unix_lower "${unix_lower}")
  string(FIND "${listing_lower}" "${unix_lower}" at)
  if(NOT code EQUAL 0 OR at EQUAL -1)
    message(FATAL_ERROR "no delete-at-restart request for the module:\n${listing}")
  endif()
endif()
