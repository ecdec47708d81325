# Installs the Windows build into a scratch prefix and checks it:
#   cmake -DBUILD=... -DOBJDUMP=... -DDLL=... -P check_windows_install.cmake
# The header and KQ_MT63.dll land in include/ and bin/; the DLL is stripped
# (no debugging sections, no symbol table) yet keeps its export table and
# its resources (dialogs and version).
set(prefix ${BUILD}/install-check)
file(REMOVE_RECURSE ${prefix})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix}
  OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD} failed")
endif()

set(failures "")
set(installed ${prefix}/bin/KQ_MT63.dll)
foreach(file include/KQ_MT63.h bin/KQ_MT63.dll)
  if(NOT EXISTS ${prefix}/${file})
    list(APPEND failures "${file} not installed")
  endif()
endforeach()

if(EXISTS ${installed})
  execute_process(COMMAND ${OBJDUMP} -h ${installed} OUTPUT_VARIABLE sections)
  if(sections MATCHES "\\.debug")
    list(APPEND failures "the installed DLL still has debugging sections")
  endif()
  if(NOT sections MATCHES "\\.rsrc")
    list(APPEND failures "the installed DLL has no resources")
  endif()
  execute_process(COMMAND ${OBJDUMP} -t ${installed} OUTPUT_VARIABLE symbols)
  string(REGEX MATCHALL "\\[ *[0-9]+\\]\\(sec" entries "${symbols}")
  list(LENGTH entries count)
  if(count GREATER 0)
    list(APPEND failures "the installed DLL keeps ${count} symbols")
  endif()
  file(SIZE ${installed} installed_size)
  file(SIZE ${DLL} built_size)
  message(STATUS "KQ_MT63.dll: ${built_size} bytes built, ${installed_size} installed")
  execute_process(COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${OBJDUMP} -DDLL=${installed}
                  -P ${CMAKE_CURRENT_LIST_DIR}/check_dll_exports.cmake RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(APPEND failures "the installed DLL's export table is not the module's")
  endif()
endif()
file(REMOVE_RECURSE ${prefix})

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "Windows install:\n  ${text}")
endif()
message(STATUS "Windows install: header and stripped DLL with its exports and resources")
