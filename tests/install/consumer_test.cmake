# The engine as another project uses it: install this build into a fresh prefix, configure and
# build examples/quickstart.cpp as a project of its own (find_package against that prefix, no
# flags of this build but the compiler and the build type), and run it.
#   cmake -DBUILD_DIR= -DSOURCE_DIR= -DWORK_DIR= -DGENERATOR= -DMAKE_PROGRAM= -DCXX_COMPILER=
#         -DBUILD_TYPE= -P consumer_test.cmake
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

# The installed package must stand on its own: nothing in it may point back into the sources or
# this build, or the consumer below would only work on this machine.
file(GLOB_RECURSE package_files ${prefix}/*.cmake)
foreach(f ${package_files})
  file(READ ${f} text)
  foreach(private ${SOURCE_DIR} ${BUILD_DIR})
    string(FIND "${text}" "${private}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${f} refers to ${private}")
    endif()
  endforeach()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${WORK_DIR}/build -G ${GENERATOR}
                        -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
                        -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_PREFIX_PATH=${prefix}
                        -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build --target quickstart
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
# A plain consumer compiles without the sanitizers even when the engine was built with them.
file(READ ${WORK_DIR}/build/compile_commands.json commands)
if(commands MATCHES "-fsanitize")
  message(FATAL_ERROR "the package passed sanitizer compile options to its consumer:\n${commands}")
endif()

set(PROGRAM ${WORK_DIR}/build/quickstart)
set(EXPECTED ${SOURCE_DIR}/examples/quickstart.expected)
set(WORK_DIR ${WORK_DIR}/run)
include(${CMAKE_CURRENT_LIST_DIR}/run_example.cmake)
