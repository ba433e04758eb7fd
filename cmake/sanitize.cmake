# Sanitizer builds (clang only):
#   VALTRIC_SANITIZE=address  AddressSanitizer and UndefinedBehaviorSanitizer over the whole build;
#   VALTRIC_SANITIZE=thread   ThreadSanitizer; tests only for the modules whose code runs threads;
#   VALTRIC_FUZZ=ON           the libFuzzer targets of fuzz/, with ASan and UBSan and coverage
#                             instrumentation over every library they link.
# Any report stops the program, so a finding is a failing test or a crash the fuzzer keeps.
set(VALTRIC_SANITIZE "" CACHE STRING "Sanitizers over the build: address (with undefined) or thread")
set_property(CACHE VALTRIC_SANITIZE PROPERTY STRINGS "" address thread)
# The modules that bring their tests (a regular expression over module names): all by default;
# under ThreadSanitizer those whose code runs threads, the device library and the app's runtime.
if(VALTRIC_SANITIZE STREQUAL "thread")
  set(valtric_tested "^(pelorus_|brindle_device|valtric_platform$|valtric_audio_server$|valtric_live$|valtric_voice$)")
else()
  set(valtric_tested ".")
endif()
set(VALTRIC_TESTED_MODULES "${valtric_tested}" CACHE STRING "Modules whose tests are built (regular expression)")
option(VALTRIC_FUZZ "Build the libFuzzer targets of fuzz/" OFF)
# Every test program of the tested modules, for the builds that need no more (the sanitizer suites).
add_custom_target(valtric_tests)

if(VALTRIC_SANITIZE OR VALTRIC_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VALTRIC_SANITIZE and VALTRIC_FUZZ need clang (CC=clang-14 CXX=clang++-14)")
  endif()
  add_compile_options(-fno-omit-frame-pointer -fno-sanitize-recover=all)
endif()
# UBSan's check of calls through function pointers makes clang 14 fail on coroutines ("Cannot
# represent a difference across sections"); every other check of -fsanitize=undefined stays.
set(valtric_undefined -fsanitize=undefined -fno-sanitize=function)

if(VALTRIC_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address ${valtric_undefined})
  add_link_options(-fsanitize=address,undefined)
elseif(VALTRIC_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address ${valtric_undefined})
  add_link_options(-fsanitize=address,undefined)
elseif(VALTRIC_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread)
  add_link_options(-fsanitize=thread)
elseif(VALTRIC_SANITIZE)
  message(FATAL_ERROR "VALTRIC_SANITIZE is address or thread, not ${VALTRIC_SANITIZE}")
endif()
