# Thin static archives: a library names its objects instead of copying them, which halves the
# size of a build tree (several trees share one build host's disk).
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()

set(QUILLBOX_WARNINGS -Wall -Wextra -Wpedantic)
if(QUILLBOX_WERROR)
  list(APPEND QUILLBOX_WARNINGS -Werror)
endif()
# g++ 12 reports a false overlap inside std::string when optimising (see the header).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13
   AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  add_compile_options("SHELL:-include ${PROJECT_SOURCE_DIR}/cmake/gcc12_string.hpp")
endif()
# An optimised binary leaves out the code and data nothing refers to: the program maps fewer
# pages and relocates fewer pointers at every start.
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  add_compile_options(-ffunction-sections -fdata-sections)
  add_link_options(-Wl,--gc-sections)
endif()
if(QUILLBOX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# quillbox_library(<name> [DEPS <targets>...])
# Builds src/<name>/**.cpp into the static library quillbox_<name>. Sources are globbed so that a
# new module needs no edit here; the dependency list is what enforces the layering.
function(quillbox_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  if(NOT sources)
    # A library whose first code has not landed yet: it still holds its place in the order.
    add_library(quillbox_${name} INTERFACE)
    target_include_directories(quillbox_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(quillbox_${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(quillbox_${name} STATIC ${sources})
  target_include_directories(quillbox_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(quillbox_${name} PRIVATE ${QUILLBOX_WARNINGS})
  target_link_libraries(quillbox_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# quillbox_tests(<name> [DEPS <targets>...])
# Builds tests/<name>/**_test.cpp into one GoogleTest binary and registers every test with CTest.
function(quillbox_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name}_tests ${sources})
  target_compile_options(${name}_tests PRIVATE ${QUILLBOX_WARNINGS})
  target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} quillbox_testing GTest::gmock
                        GTest::gtest_main)
  gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS ${name})
endfunction()
