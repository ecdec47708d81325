# The native shared library defines exactly the eight exports as dynamic
# symbols: cmake -DNM=... -DLIBRARY=... -P check_native_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} -D ${LIBRARY} failed")
endif()
string(REGEX MATCHALL "[0-9a-f]+ [A-Za-z] [^\n]+" lines "${dump}")
set(found "")
foreach(line IN LISTS lines)
  string(REGEX MATCH "[0-9a-f]+ ([A-Za-z]) (.+)" match "${line}")
  list(APPEND found "${CMAKE_MATCH_2}")
endforeach()
list(SORT found)
set(expected DecodeKQDataA EncodeKQDataA GetKQInternalFrequency GetKQSetup GetKQTwiddle HasKQData InitKQMode
             InvokeKQSetup)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "${LIBRARY} defines '${found}', expected exactly '${expected}'")
endif()
message(STATUS "${LIBRARY}: exactly the eight exports")
