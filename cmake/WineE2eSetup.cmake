# Prepares the Wine prefix of the end-to-end runs under Wine (cmake -P): the prefix is made on
# first use, a copy of qaddbook.dll goes to C:\qaddbook\ inside it (so that removal's
# delete-at-restart request never names the build's own DLL) and is registered with regsvr32.
# Variables: DLL (the built DLL). WINEPREFIX comes from the test's environment.
set(prefix $ENV{WINEPREFIX})
if(NOT prefix OR NOT DLL)
  message(FATAL_ERROR "WINEPREFIX and DLL are needed")
endif()

# The first call makes the prefix; its AppData folder is where the control's caches go.
execute_process(COMMAND wine reg query
                  "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"
                  /v AppData
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 300)
if(NOT code EQUAL 0 OR NOT out MATCHES "AppData")
  message(FATAL_ERROR "the prefix ${prefix} names no AppData folder (${code}): ${out}${err}")
endif()

file(MAKE_DIRECTORY ${prefix}/drive_c/qaddbook)
file(COPY_FILE ${DLL} ${prefix}/drive_c/qaddbook/qaddbook.dll ONLY_IF_DIFFERENT)
execute_process(COMMAND wine regsvr32 /s "C:\\qaddbook\\qaddbook.dll"
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 300)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "regsvr32 failed to register the prefix's qaddbook.dll (${code}): ${out}${err}")
endif()
