# Reads KQ_MT63.dll's export table and imports with objdump -p:
#   cmake -DOBJDUMP=... -DDLL=... -P check_dll_exports.cmake
# Ordinal base 5, 26 slots, the eight names undecorated at their ordinals and
# nothing else exported; only system DLLs imported (the runtime is static).
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()

set(failures "")

string(REGEX MATCH "Ordinal Base ([0-9]+)" match "${dump}")
if(NOT CMAKE_MATCH_1 STREQUAL "5")
  list(APPEND failures "ordinal base is '${CMAKE_MATCH_1}', not 5")
endif()
string(REGEX MATCH "Export Address Table[ \t]+([0-9a-f]+)" match "${dump}")
if(NOT CMAKE_MATCH_1 STREQUAL "0000001a")
  list(APPEND failures "the address table has 0x${CMAKE_MATCH_1} slots, not 26")
endif()

# "[slot] Name" lines of the name table; ordinal = slot + 5.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)+" names "${dump}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" entries "${names}")
set(found "")
foreach(entry IN LISTS entries)
  string(REGEX MATCH "\\[ *([0-9]+)\\] (.+)" match "${entry}")
  math(EXPR ordinal "${CMAKE_MATCH_1} + 5")
  list(APPEND found "${CMAKE_MATCH_2}=${ordinal}")
endforeach()
list(SORT found)
set(expected GetKQSetup=5 InitKQMode=6 EncodeKQDataA=7 DecodeKQDataA=9 InvokeKQSetup=11 GetKQTwiddle=12
             GetKQInternalFrequency=13 HasKQData=30)
list(SORT expected)
if(NOT found STREQUAL expected)
  list(APPEND failures "names at ordinals are '${found}', expected '${expected}'")
endif()

# The filled slots of the address table: exactly the eight ordinals.
string(REGEX MATCHALL "\\+base\\[ *[0-9]+\\]" slots "${dump}")
set(filled "")
foreach(slot IN LISTS slots)
  string(REGEX MATCH "([0-9]+)" number "${slot}")
  list(APPEND filled ${number})
endforeach()
if(NOT filled STREQUAL "5;6;7;9;11;12;13;30")
  list(APPEND failures "filled ordinals are '${filled}', expected 5, 6, 7, 9, 11, 12, 13, 30")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
if(NOT imports MATCHES "KERNEL32.dll")
  list(APPEND failures "KERNEL32.dll is not among the imports '${imports}'")
endif()
foreach(import IN LISTS imports)
  string(TOLOWER "${import}" lower)
  if(lower MATCHES "dll name: lib")
    list(APPEND failures "imports a runtime DLL: ${import}")
  endif()
endforeach()

if(failures)
  string(REPLACE ";" "\n  " text "${failures}")
  message(FATAL_ERROR "${DLL}:\n  ${text}")
endif()
message(STATUS "${DLL}: eight exports at ordinals 5 to 30; ${imports}")
