# The folders the tests find outside tools in (python3, openssl, curl, ffmpeg, ...): those Debian's
# packages install into, as tools/install-deps provisions them.
set(VALTRIC_TOOL_PATH "/usr/sbin:/usr/bin:/sbin:/bin")

# valtric_module(<target> [FOLDERS dirs...] [DEPS libs...] [TEST_DEPS libs...] [INCLUDE dir])
#
# One static library from the *.cpp files of the calling folder, or of the FOLDERS below it when
# given (all but *_test.cpp), and, when there are any, one GoogleTest program from their
# *_test.cpp files, registered with CTest case by case.
function(valtric_module target)
  cmake_parse_arguments(M "" "INCLUDE" "FOLDERS;DEPS;TEST_DEPS" ${ARGN})
  set(folders ${CMAKE_CURRENT_SOURCE_DIR})
  if(M_FOLDERS)
    list(TRANSFORM M_FOLDERS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE folders)
  endif()
  set(patterns ${folders})
  list(TRANSFORM patterns APPEND /*.cpp OUTPUT_VARIABLE cpp_patterns)
  list(TRANSFORM patterns APPEND /*.c OUTPUT_VARIABLE c_patterns)
  file(GLOB sources CONFIGURE_DEPENDS ${cpp_patterns} ${c_patterns})
  set(tests ${sources})
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
  if(NOT M_INCLUDE)
    message(FATAL_ERROR "valtric_module(${target}): INCLUDE root missing")
  endif()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${M_INCLUDE})
    target_link_libraries(${target} PUBLIC ${M_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${M_INCLUDE})
    target_link_libraries(${target} INTERFACE ${M_DEPS})
  endif()
  if(target MATCHES "^pelorus_")
    set_property(GLOBAL APPEND PROPERTY VALTRIC_PELORUS_MODULES ${target})
  endif()
  if(NOT target MATCHES "${VALTRIC_TESTED_MODULES}")
    set(tests "")
  endif()
  if(tests AND VALTRIC_BUILD_TESTS)
    add_executable(${target}_tests ${tests})
    target_include_directories(${target}_tests PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target}_tests PRIVATE ${target} ${M_TEST_DEPS} GTest::gmock GTest::gtest_main)
    add_dependencies(valtric_tests ${target}_tests)
    target_compile_definitions(${target}_tests PRIVATE
      VALTRIC_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VALTRIC_BINARY_DIR="${PROJECT_BINARY_DIR}")
    # One variable only: the discovery step splits a list of them. Outside tools are found only
    # where Debian's packages put them, never earlier on the caller's PATH. The module's name is
    # its tests' label (ctest -L picks modules).
    gtest_discover_tests(${target}_tests
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 30 LABELS ${target} ENVIRONMENT "VALTRIC_BINARY_DIR=${PROJECT_BINARY_DIR}"
                 ENVIRONMENT_MODIFICATION "PATH=set:${VALTRIC_TOOL_PATH}")
  endif()
endfunction()

# Adds every folder below `root` that holds a CMakeLists.txt (not `root` itself).
function(valtric_add_modules root)
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${root}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(list ${lists})
    get_filename_component(dir ${list} DIRECTORY)
    add_subdirectory(${dir})
  endforeach()
endfunction()
