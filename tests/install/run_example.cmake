# Runs one example program and compares what it prints with the expected text.
#   cmake -DPROGRAM=<exe> -DEXPECTED=<file> -DWORK_DIR=<folder> -P run_example.cmake
#   cmake -DPROGRAM=<exe> -DEXPECTED=<file> -DSTATE=<cluster file> -P run_example.cmake
# WORK_DIR is handed to the program as the folder for its files, so runs never share one. An
# example that talks to the private test server gets instead a connection string for it, made
# from the file the cluster fixture wrote (STATE).
if(DEFINED STATE)
  file(STRINGS ${STATE} lines)
  set(argument "")
  foreach(line ${lines})
    if(line MATCHES "^(host|port|dbname|user)=(.*)$")
      string(APPEND argument " ${CMAKE_MATCH_1}=${CMAKE_MATCH_2}")
    endif()
  endforeach()
else()
  file(MAKE_DIRECTORY ${WORK_DIR})
  set(argument ${WORK_DIR})
endif()
execute_process(COMMAND ${PROGRAM} "${argument}" OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ended with status ${status}; it printed:\n${output}${errors}")
endif()
file(READ ${EXPECTED} expected)
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "${PROGRAM} printed:\n${output}\nexpected (${EXPECTED}):\n${expected}")
endif()
