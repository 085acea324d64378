# The engine as a package: `cmake --install <build>` puts the four engine libraries (runtime,
# dataset framework, in-memory table, binary format), their headers and a CMake config package
# under the prefix. Another project then writes
#
#   find_package(VrlEngine CONFIG REQUIRED)
#   target_link_libraries(app PRIVATE Vrl::engine)
#
# Vrl::engine links the four and asks for C++20; each is also there alone (Vrl::rtl, Vrl::db,
# Vrl::memtable, Vrl::formats). In this build Vrl::engine is an alias of the same target, so
# examples/ builds in the tree and against an installed package alike.
include(CMakePackageConfigHelpers)

set(VRL_ENGINE_VERSION 1.0.0)
set(VRL_ENGINE_LAYERS rtl db memtable formats)
set(VRL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/VrlEngine)

add_library(vrlengine INTERFACE)
set_target_properties(vrlengine PROPERTIES EXPORT_NAME engine)
target_link_libraries(vrlengine INTERFACE ${VRL_ENGINE_LAYERS})
target_compile_features(vrlengine INTERFACE cxx_std_20)
add_library(Vrl::engine ALIAS vrlengine)

# Libraries built with the sanitizers need their runtime wherever they are linked, so a consumer
# that compiles without them still links and runs. The compile options stay this build's own.
set(VRL_ENGINE_SANITIZED OFF)
if(VRL_SANITIZE OR VRL_FUZZ)
  set(VRL_ENGINE_SANITIZED ON)
  target_link_options(vrlengine INTERFACE -fsanitize=address,undefined)
endif()

foreach(layer ${VRL_ENGINE_LAYERS})
  # Installed names carry the project's prefix: a bare libdb.a would meet Berkeley DB's.
  set_target_properties(${layer} PROPERTIES OUTPUT_NAME vrl${layer})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${layer}/ DESTINATION ${VRL_INSTALL_INCLUDEDIR}/${layer}
          FILES_MATCHING PATTERN "*.h")
endforeach()
install(TARGETS ${VRL_ENGINE_LAYERS} vrlengine EXPORT VrlEngineTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT VrlEngineTargets NAMESPACE Vrl:: DESTINATION ${VRL_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VrlEngineConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/VrlEngineConfig.cmake
                              INSTALL_DESTINATION ${VRL_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VrlEngineConfigVersion.cmake
                                 VERSION ${VRL_ENGINE_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VrlEngineConfig.cmake ${PROJECT_BINARY_DIR}/VrlEngineConfigVersion.cmake
        DESTINATION ${VRL_INSTALL_CMAKEDIR})
