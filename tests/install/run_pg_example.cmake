# Runs an example that talks to the private test server and compares what it prints with the
# expected text; the server's address comes from the file the cluster fixture wrote.
#   cmake -DPROGRAM=<exe> -DEXPECTED=<file> -DSTATE=<cluster file> -P run_pg_example.cmake
file(STRINGS ${STATE} lines)
foreach(line ${lines})
  if(line MATCHES "^(host|port|dbname|user)=(.*)$")
    string(APPEND conninfo " ${CMAKE_MATCH_1}=${CMAKE_MATCH_2}")
  endif()
endforeach()
execute_process(COMMAND ${PROGRAM} "${conninfo}" OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ended with status ${status}; it printed:\n${output}${errors}")
endif()
file(READ ${EXPECTED} expected)
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "${PROGRAM} printed:\n${output}\nexpected (${EXPECTED}):\n${expected}")
endif()
