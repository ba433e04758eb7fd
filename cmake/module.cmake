# The folders the tests find outside tools in (python3, openssl, curl, ffmpeg, ...): those Debian's
# packages install into, as tools/install-deps provisions them.
set(VALTRIC_TOOL_PATH "/usr/sbin:/usr/bin:/sbin:/bin")

# valtric_module(<name> [SHARED | MODULE]
#                INCLUDE dirs...
#                [FOLDERS dirs...]
#                [DEPS libs...]
#                [OPTIONS flags...]
#                [INSIDE <static name>] [INSIDE_INCLUDE dirs...]
#                [TEST_DEPS libs...] [TEST_DEFINITIONS defs...]
#                [APART files...])
#
# One library <name> from the *.cpp and *.c files of the calling folder, or of the FOLDERS below it
# (each folder alone), all but the *_test.cpp files; and, when there are any, one GoogleTest
# program <name>_tests from those, labelled <name> (valtric_test_program).
#
# - The library is static (an interface library when there are no sources); SHARED makes a shared
#   object, MODULE a plug-in loaded at run time. A shared object or plug-in links its DEPS
#   privately and is linked with --no-undefined (not under a sanitizer, whose runtime lives in the
#   program that loads it).
# - INCLUDE: the include roots of the library's users, and of its own code.
# - INSIDE (SHARED only): the objects are compiled once and also make the static library <static
#   name>, which the tests link; INSIDE_INCLUDE are the further include roots of its own code and of
#   the static library's users.
# - OPTIONS: compile options of its code and of its tests.
# - TEST_DEPS and TEST_DEFINITIONS: what the test program links beside the library, and its
#   compile definitions. The tests of a plug-in don't link it: they are built after it.
# - APART: test files left out of the test program, for programs of their own.
function(valtric_module name)
  cmake_parse_arguments(M "SHARED;MODULE" "INSIDE"
                        "INCLUDE;FOLDERS;DEPS;OPTIONS;INSIDE_INCLUDE;TEST_DEPS;TEST_DEFINITIONS;APART" ${ARGN})
  if(NOT M_INCLUDE)
    message(FATAL_ERROR "valtric_module(${name}): INCLUDE root missing")
  endif()
  if(M_INSIDE AND NOT M_SHARED)
    message(FATAL_ERROR "valtric_module(${name}): INSIDE is for a SHARED library")
  endif()
  set(folders ${CMAKE_CURRENT_SOURCE_DIR})
  if(M_FOLDERS)
    list(TRANSFORM M_FOLDERS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE folders)
  endif()
  list(TRANSFORM folders APPEND /*.cpp OUTPUT_VARIABLE cpp_patterns)
  list(TRANSFORM folders APPEND /*.c OUTPUT_VARIABLE c_patterns)
  file(GLOB sources CONFIGURE_DEPENDS ${cpp_patterns} ${c_patterns})
  set(tests ${sources})
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
  list(TRANSFORM M_APART PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE apart)
  if(apart)
    list(REMOVE_ITEM tests ${apart})
  endif()

  set(tested ${name})
  if(M_SHARED OR M_MODULE)
    if(M_SHARED)
      set(kind SHARED)
    else()
      set(kind MODULE)
    endif()
    if(M_INSIDE)
      add_library(${name}_objects OBJECT ${sources})
      target_include_directories(${name}_objects PUBLIC ${M_INCLUDE} ${M_INSIDE_INCLUDE})
      target_link_libraries(${name}_objects PUBLIC ${M_DEPS})
      target_compile_options(${name}_objects PRIVATE ${M_OPTIONS})
      add_library(${name} ${kind} $<TARGET_OBJECTS:${name}_objects>)
      target_include_directories(${name} INTERFACE ${M_INCLUDE})
      add_library(${M_INSIDE} STATIC $<TARGET_OBJECTS:${name}_objects>)
      target_include_directories(${M_INSIDE} PUBLIC ${M_INCLUDE} ${M_INSIDE_INCLUDE})
      target_link_libraries(${M_INSIDE} PUBLIC ${M_DEPS})
      set(tested ${M_INSIDE})
    else()
      add_library(${name} ${kind} ${sources})
      target_include_directories(${name} PUBLIC ${M_INCLUDE})
      target_compile_options(${name} PRIVATE ${M_OPTIONS})
    endif()
    target_link_libraries(${name} PRIVATE ${M_DEPS})
    if(NOT VALTRIC_SANITIZE AND NOT VALTRIC_FUZZ)
      target_link_options(${name} PRIVATE -Wl,--no-undefined)
    endif()
  elseif(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${M_INCLUDE})
    target_link_libraries(${name} PUBLIC ${M_DEPS})
    target_compile_options(${name} PRIVATE ${M_OPTIONS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${M_INCLUDE})
    target_link_libraries(${name} INTERFACE ${M_DEPS})
  endif()
  if(name MATCHES "^pelorus_")
    set_property(GLOBAL APPEND PROPERTY VALTRIC_PELORUS_MODULES ${name})
  endif()

  if(NOT tests)
    return()
  endif()
  set(linked ${tested})
  set(after "")
  if(M_MODULE)
    set(linked "")
    set(after ${name})
  elseif(M_SHARED)
    set(after ${name})
  endif()
  valtric_test_program(${name}_tests LABEL ${name} SOURCES ${tests}
    DEPS ${linked} ${M_TEST_DEPS} INCLUDE ${M_INCLUDE} ${M_INSIDE_INCLUDE} OPTIONS ${M_OPTIONS}
    DEFINITIONS ${M_TEST_DEFINITIONS} AFTER ${after})
endfunction()

# valtric_test_program(<program> LABEL <module> SOURCES files... [DEPS libs...] [INCLUDE dirs...]
#                      [OPTIONS flags...] [DEFINITIONS defs...] [AFTER targets...] [PLAIN] [BUILD_ONLY])
#
# One test program of <module>, built when the module's tests are (VALTRIC_BUILD_TESTS, and the
# module among VALTRIC_TESTED_MODULES) and part of valtric_tests: a GoogleTest program registered
# with CTest case by case, or (PLAIN) a program that is one test, passing when it exits 0. Its
# tests carry the module's name as label (ctest -L picks modules) and run with the binary folder
# named and the outside tools found only where Debian's packages put them. AFTER: targets the
# program needs built first; BUILD_ONLY: built, never run (nor listed).
function(valtric_test_program program)
  cmake_parse_arguments(T "PLAIN;BUILD_ONLY" "LABEL" "SOURCES;DEPS;INCLUDE;OPTIONS;DEFINITIONS;AFTER" ${ARGN})
  if(NOT VALTRIC_BUILD_TESTS OR NOT T_LABEL MATCHES "${VALTRIC_TESTED_MODULES}")
    return()
  endif()
  add_executable(${program} ${T_SOURCES})
  target_include_directories(${program} PRIVATE ${PROJECT_SOURCE_DIR} ${T_INCLUDE})
  target_compile_options(${program} PRIVATE ${T_OPTIONS})
  target_compile_definitions(${program} PRIVATE
    VALTRIC_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VALTRIC_BINARY_DIR="${PROJECT_BINARY_DIR}" ${T_DEFINITIONS})
  if(T_PLAIN)
    target_link_libraries(${program} PRIVATE ${T_DEPS})
  else()
    target_link_libraries(${program} PRIVATE ${T_DEPS} GTest::gmock GTest::gtest_main)
  endif()
  if(T_AFTER)
    add_dependencies(${program} ${T_AFTER})
  endif()
  if(T_BUILD_ONLY)
    return()
  endif()
  add_dependencies(valtric_tests ${program})
  # One variable only: the discovery step splits a list of them.
  set(properties TIMEOUT 30 LABELS ${T_LABEL} ENVIRONMENT "VALTRIC_BINARY_DIR=${PROJECT_BINARY_DIR}"
                 ENVIRONMENT_MODIFICATION "PATH=set:${VALTRIC_TOOL_PATH}")
  if(T_PLAIN)
    add_test(NAME ${program} COMMAND ${program})
    set_tests_properties(${program} PROPERTIES ${properties})
  else()
    gtest_discover_tests(${program} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  endif()
endfunction()

# valtric_add_modules(<folder>...)
#
# Adds each folder given (relative to the calling one) that holds a CMakeLists.txt, and every
# folder below it that holds one, parents first. A folder added already is left alone: one whose
# own CMakeLists.txt (or one above it) adds the folders below it.
function(valtric_add_modules)
  foreach(root ${ARGN})
    get_filename_component(root ${root} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${root}/CMakeLists.txt)
    list(SORT lists)
    foreach(list ${lists})
      get_filename_component(dir ${list} DIRECTORY)
      get_property(added GLOBAL PROPERTY VALTRIC_ADDED_FOLDERS)
      if(dir IN_LIST added OR dir STREQUAL CMAKE_CURRENT_SOURCE_DIR)
        continue()
      endif()
      set_property(GLOBAL APPEND PROPERTY VALTRIC_ADDED_FOLDERS ${dir})
      add_subdirectory(${dir})
      valtric_note_added(${dir})
    endforeach()
  endforeach()
endfunction()

# Notes the folders that `dir` added itself (add_subdirectory), and theirs.
function(valtric_note_added dir)
  get_property(below DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(folder ${below})
    set_property(GLOBAL APPEND PROPERTY VALTRIC_ADDED_FOLDERS ${folder})
    valtric_note_added(${folder})
  endforeach()
endfunction()
