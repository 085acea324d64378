# Runs one example program and compares what it prints with the expected text.
#   cmake -DPROGRAM=<exe> -DEXPECTED=<file> -DWORK_DIR=<folder> -P run_example.cmake
# WORK_DIR is handed to the program as the folder for its files, so runs never share one.
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${PROGRAM} ${WORK_DIR} OUTPUT_VARIABLE output RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ended with status ${status}; it printed:\n${output}")
endif()
file(READ ${EXPECTED} expected)
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "${PROGRAM} printed:\n${output}\nexpected (${EXPECTED}):\n${expected}")
endif()
