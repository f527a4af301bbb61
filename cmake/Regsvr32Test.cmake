# A test of qaddbook.dll's self-registration under Wine (cmake -P). A fresh copy of the DLL in a
# folder of its own is registered with "regsvr32 /s", its keys are read back with "reg query",
# and it is unregistered with "regsvr32 /s /u". MODE register checks the keys and values after
# registering; MODE unregister checks that they are gone after removal (the machine key, the
# uninstall and Active Setup entries included) and that the copy's deletion at the next restart
# was asked for. Variables: DLL (the built DLL), WORK (the test's folder), MODE.
# WINEPREFIX comes from the test's environment.
set(clsid "{5D3A8E21-7C4B-4E90-B1F6-2A9C0D7E4B13}")
set(libid "{C4E17B52-0A9D-4B6E-8F23-91D5A6C07E48}")
set(iid "{2B8F6D04-E31A-4C7D-A5B9-0F4E7C92D615}")
set(diid "{8A0C3E79-6D25-41F8-B7E4-C3192F5A0D86}")
set(class_key "HKCR\\CLSID\\${clsid}")
set(uninstall_key
    "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orvane Mail AutoComplete")
set(active_setup_key "HKLM\\SOFTWARE\\Microsoft\\Active Setup\\Installed Components\\${clsid}")
set(machine_key "HKLM\\SOFTWARE\\Orvane\\AutoComplete")

# Runs wine with the arguments; the exit code and standard output land in code and out.
function(run_wine code out)
  execute_process(COMMAND wine ${ARGN} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result
                  OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 240)
  set(${code} ${result} PARENT_SCOPE)
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

# Each start of the prefix's server is a restart to Wine: it carries out the delete-at-restart
# requests recorded before. A session is begun and waited for, so that the requests left by an
# earlier run are done with before the copy of the DLL is made.
function(restart)
  execute_process(COMMAND wineserver -w)
  execute_process(COMMAND wine cmd /c exit OUTPUT_QUIET ERROR_QUIET TIMEOUT 240)
  execute_process(COMMAND wineserver -w)
endfunction()

function(fail text)
  message(FATAL_ERROR "${text}")
endfunction()

# The text as a regular expression that matches it literally.
function(literal text out)
  string(REGEX REPLACE "([][\\\\.*+?^$(){}|])" "\\\\\\1" escaped "${text}")
  set(${out} "${escaped}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
restart()
file(COPY ${DLL} DESTINATION ${WORK})
get_filename_component(dll_name ${DLL} NAME)
# The copy's path as Wine names it: drive Z: is the root of the file system.
string(REPLACE "/" "\\" windows_path "Z:${WORK}/${dll_name}")

# Runs the lines as a batch file in one wine start (each start costs about a second); its
# standard output lands in out.
function(run_batch name out)
  set(text "")
  foreach(line IN LISTS ARGN)
    string(APPEND text "@${line}\r\n")
  endforeach()
  file(WRITE ${WORK}/${name}.bat "${text}")
  run_wine(code output cmd /c ${name}.bat)
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

# Reads each key with every key below it (reg query /s) into the variables tree_<key>, one per
# key found, holding that key's own listing; the key names are upper case.
function(load_trees)
  set(batch_lines "")
  foreach(key IN LISTS ARGN)
    list(APPEND batch_lines "reg query \"${key}\" /s")
  endforeach()
  run_batch(trees listing ${batch_lines})
  string(REGEX REPLACE "\r" "" listing "${listing}")
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  unset(section)
  foreach(line ${lines})
    if(line MATCHES "^HKEY_")
      string(TOUPPER "${line}" section)
      string(REPLACE "HKEY_CLASSES_ROOT" "HKCR" section "${section}")
      string(REPLACE "HKEY_LOCAL_MACHINE" "HKLM" section "${section}")
      set("tree_${section}" "")
      list(APPEND sections "tree_${section}")
    elseif(DEFINED section)
      set("tree_${section}" "${tree_${section}}${line}\n")
    endif()
  endforeach()
  foreach(name IN LISTS sections)
    set("${name}" "${${name}}" PARENT_SCOPE)
  endforeach()
endfunction()

# Fails the test unless every key is absent, asked in one wine start.
function(check_gone)
  set(batch_lines "")
  foreach(key IN LISTS ARGN)
    list(APPEND batch_lines "reg query \"${key}\" >nul 2>&1" "echo ${key}=%errorlevel%")
  endforeach()
  run_batch(gone listing ${batch_lines})
  foreach(key IN LISTS ARGN)
    literal("${key}" key_pattern)
    if(NOT listing MATCHES "${key_pattern}=1")
      fail("still there after removal: ${key}\n${listing}")
    endif()
  endforeach()
endfunction()

# Fails the test unless the key exists (want 1) or is absent (want 0); the key's own values
# land in out, one "name TYPE data" line each. A key read by load_trees is taken from there.
function(check_key key want out)
  string(TOUPPER "${key}" upper)
  if(want AND DEFINED "tree_${upper}")
    set(${out} "${tree_${upper}}" PARENT_SCOPE)
    return()
  endif()
  run_wine(code listing reg query "${key}")
  if(want AND NOT code EQUAL 0)
    fail("missing after registration: ${key}")
  elseif(NOT want AND code EQUAL 0)
    fail("still there after removal: ${key}\n${listing}")
  endif()
  set(${out} "${listing}" PARENT_SCOPE)
endfunction()

# Fails the test unless the key's value name (the default value for "(Default)") has the type
# and its data matches the regular expression pattern, matched without regard to case.
function(check_value key name type pattern)
  check_key("${key}" 1 listing)
  string(REGEX REPLACE "\r" "" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line ${lines})
    string(REGEX MATCH "^    ([^\t]+[^ \t])    (REG_[A-Z_]+)    (.*)$" found "${line}")
    if(NOT found)
      string(REGEX MATCH "^    ([^\t]+[^ \t])    (REG_[A-Z_]+)$" found "${line}")
    endif()
    if(found AND CMAKE_MATCH_1 STREQUAL name)
      set(data "${CMAKE_MATCH_3}")
      if(NOT CMAKE_MATCH_2 STREQUAL type)
        fail("${key} ${name} is ${CMAKE_MATCH_2}, not ${type}:\n${listing}")
      endif()
      string(TOLOWER "${data}" data_lower)
      string(TOLOWER "^${pattern}$" pattern_lower)
      if(NOT data_lower MATCHES "${pattern_lower}")
        fail("${key} ${name} is \"${data}\", not ${pattern}")
      endif()
      return()
    endif()
  endforeach()
  fail("${key} has no value ${name}:\n${listing}")
endfunction()


run_wine(code out regsvr32 /s ${dll_name})
if(NOT code EQUAL 0)
  fail("regsvr32 failed to register (${code}): ${out}")
endif()

if(MODE STREQUAL "register")
  load_trees("${class_key}" "HKCR\\TypeLib\\${libid}" "HKCR\\Interface\\${iid}"
             "HKCR\\Interface\\${diid}" "HKCR\\QAddBook.QAutoComplete.1"
             "HKCR\\QAddBook.QAutoComplete"
             "HKCR\\Component Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}"
             "HKCR\\Component Categories\\{7DD95802-9882-11CF-9FA9-00AA006C42C4}"
             "${uninstall_key}" "${active_setup_key}" "${machine_key}")
  literal("${windows_path}" path_pattern)
  literal("${clsid}" clsid_pattern)
  literal("${libid}" libid_pattern)
  # The class, its ProgIDs and the class keys of the registration table.
  check_value("${class_key}" "(Default)" REG_SZ "QAddBook Class")
  check_value("${class_key}\\InprocServer32" "(Default)" REG_SZ "${path_pattern}")
  check_value("${class_key}\\InprocServer32" ThreadingModel REG_SZ Apartment)
  check_value("${class_key}\\ProgID" "(Default)" REG_SZ "QAddBook\\.QAutoComplete\\.1")
  check_value("${class_key}\\VersionIndependentProgID" "(Default)" REG_SZ
              "QAddBook\\.QAutoComplete")
  check_value("${class_key}\\ToolboxBitmap32" "(Default)" REG_SZ "${path_pattern}, 101")
  check_value("${class_key}\\MiscStatus" "(Default)" REG_SZ "0")
  check_value("${class_key}\\MiscStatus\\1" "(Default)" REG_SZ "131473")
  check_value("${class_key}\\TypeLib" "(Default)" REG_SZ "${libid_pattern}")
  check_value("${class_key}\\Version" "(Default)" REG_SZ "1\\.0")
  foreach(subkey Programmable Control Insertable)
    check_key("${class_key}\\${subkey}" 1 listing)
  endforeach()
  check_value("HKCR\\QAddBook.QAutoComplete.1" "(Default)" REG_SZ "QAddBook Class")
  check_value("HKCR\\QAddBook.QAutoComplete.1\\CLSID" "(Default)" REG_SZ "${clsid_pattern}")
  check_value("HKCR\\QAddBook.QAutoComplete" "(Default)" REG_SZ "QAddBook Class")
  check_value("HKCR\\QAddBook.QAutoComplete\\CLSID" "(Default)" REG_SZ "${clsid_pattern}")
  check_value("HKCR\\QAddBook.QAutoComplete\\CurVer" "(Default)" REG_SZ
              "QAddBook\\.QAutoComplete\\.1")
  # The type library, registered by the system from the module's own TYPELIB resource, and its
  # two automation interfaces.
  check_value("HKCR\\TypeLib\\${libid}\\1.0" "(Default)" REG_SZ "QAddBook 1\\.0 Type Library")
  check_value("HKCR\\TypeLib\\${libid}\\1.0\\409\\win32" "(Default)" REG_SZ "${path_pattern}")
  # The dual interface has the automation marshaller, the dispatch interface the dispatch one.
  foreach(interface ${iid} ${diid})
    if(interface STREQUAL iid)
      set(marshaller "\\{00020424-0000-0000-C000-000000000046\\}")
    else()
      set(marshaller "\\{00020420-0000-0000-C000-000000000046\\}")
    endif()
    check_value("HKCR\\Interface\\${interface}\\ProxyStubClsid32" "(Default)" REG_SZ
                "${marshaller}")
    check_value("HKCR\\Interface\\${interface}\\TypeLib" "(Default)" REG_SZ "${libid_pattern}")
  endforeach()
  # Safe for scripting and for initialisation from persistent data.
  foreach(catid {7DD95801-9882-11CF-9FA9-00AA006C42C4} {7DD95802-9882-11CF-9FA9-00AA006C42C4})
    check_key("${class_key}\\Implemented Categories\\${catid}" 1 listing)
    check_key("HKCR\\Component Categories\\${catid}" 1 listing)
  endforeach()
  check_value("HKCR\\Component Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}" 409 REG_SZ
              "Controls safely scriptable!")
  # The "Add/Remove Programs" entry (no uninstaller, no co-brand here): the brand's name, and the
  # system's regsvr32 with the short form of the module's path.
  check_value("${uninstall_key}" DisplayName REG_SZ "Orvane Address AutoComplete")
  check_value("${uninstall_key}" UninstallString REG_SZ
              "c:\\\\windows\\\\system32\\\\regsvr32 /u /s [^ ]*qaddbook\\.dll")
  check_value("${uninstall_key}" DisplayIcon REG_SZ "[^ ]*qaddbook\\.dll,-205")
  check_value("${active_setup_key}" Version REG_SZ "[0-9]+,[0-9]+,[0-9]+,[0-9]+")
  check_value("${active_setup_key}" IsInstalled REG_DWORD "0x1")
  check_value("${machine_key}" ABRegTime REG_DWORD "0x[0-9a-f]+")
endif()

# Removal and the look at its delete-at-restart request in one session (a batch file), since the
# next session would carry the request out. Wine's reg query /v does not find this REG_MULTI_SZ
# value, so the key's whole listing is read.
file(WRITE ${WORK}/unregister.bat
  "@regsvr32 /s /u ${dll_name}\r\n@echo exit code %errorlevel%\r\n"
  "@reg query \"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\"\r\n")
run_wine(code out cmd /c unregister.bat)
if(NOT code EQUAL 0 OR NOT out MATCHES "exit code 0")
  fail("regsvr32 /u failed (${code}): ${out}")
endif()

if(MODE STREQUAL "unregister")
  # The request names the copy by its short path: the file name is all that is sure.
  string(TOLOWER "${out}" listing_lower)
  if(NOT listing_lower MATCHES "pendingfilerenameoperations +reg_multi_sz +[^\n]*${dll_name}")
    fail("no delete-at-restart request for the module:\n${out}")
  endif()
  check_gone("${class_key}" "HKCR\\QAddBook.QAutoComplete" "HKCR\\QAddBook.QAutoComplete.1"
             "HKCR\\TypeLib\\${libid}" "HKCR\\Interface\\${iid}" "HKCR\\Interface\\${diid}"
             "${uninstall_key}" "${active_setup_key}" "${machine_key}")
  # HKEY_CLASSES_ROOT\CLSID itself stays.
  check_key("HKCR\\CLSID" 1 listing)
  # A restart carries the request out.
  restart()
  if(EXISTS ${WORK}/${dll_name})
    fail("the module is still there after a restart")
  endif()
endif()
