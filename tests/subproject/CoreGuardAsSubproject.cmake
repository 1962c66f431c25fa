# Builds the project as a subproject of another and compiles a QtWidgets include
# with the core library's include paths: the guard against widgets in the core
# has to hold there too. Fails the test unless that compile fails with the
# guard's message.
#   -DSOURCE_DIR=<this project> -DWORK_DIR=<scratch folder> -DGENERATOR=<generator>
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/outer")
file(COPY_FILE "${SOURCE_DIR}/tests/platform/widgets_probe.cpp.in" "${WORK_DIR}/outer/probe.cpp")
file(WRITE "${WORK_DIR}/outer/CMakeLists.txt" "
cmake_minimum_required(VERSION 3.25)
project(outer LANGUAGES CXX)
add_subdirectory(\"${SOURCE_DIR}\" brisvel)
find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_library(probe OBJECT EXCLUDE_FROM_ALL probe.cpp)
target_include_directories(probe PRIVATE $<TARGET_PROPERTY:brisvel_core,INCLUDE_DIRECTORIES>)
target_link_libraries(probe PRIVATE Qt6::Widgets)
")

execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${WORK_DIR}/outer" -B "${WORK_DIR}/build" -G "${GENERATOR}"
          -DBRISVEL_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
  RESULT_VARIABLE configured OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "The project does not configure as a subproject:\n${output}")
endif()

execute_process(
  COMMAND "${CMAKE_COMMAND}" --build "${WORK_DIR}/build" --target probe
  RESULT_VARIABLE built OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(REMOVE_RECURSE "${WORK_DIR}")
if(built EQUAL 0)
  message(FATAL_ERROR "As a subproject, the core library's include paths let a QtWidgets include through")
endif()
if(NOT output MATCHES "The core library links no Qt Widgets")
  message(FATAL_ERROR "The probe failed for another reason:\n${output}")
endif()
message(STATUS "As a subproject too, the core library links no Qt Widgets")
