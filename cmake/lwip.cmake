# lwIP, the tunnel's user-space TCP/IP stack: compiled from Debian's source package (fetched by
# tools/fetch-source into the dependency cache) with our own options in device/pelorus/lwip.
# Without the source, Debian's prebuilt library, whose fixed 64 KiB windows hold TCP far below a
# link's speed once there is a round trip; the configure output says which one is used.
set(VALTRIC_DEPS_CACHE "$ENV{VALTRIC_DEPS_CACHE}")
if(NOT VALTRIC_DEPS_CACHE)
  if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(VALTRIC_DEPS_CACHE "$ENV{XDG_CACHE_HOME}/valtric-deps")
  else()
    set(home "$ENV{HOME}")
    if(NOT home)  # as tools/fetch-source finds it: the account's own folder
      execute_process(COMMAND sh -c "getent passwd $(id -u) | cut -d: -f6" OUTPUT_VARIABLE home
                      OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
    set(VALTRIC_DEPS_CACHE "${home}/.cache/valtric-deps")
  endif()
endif()
set(LWIP_SOURCE_DIR "${VALTRIC_DEPS_CACHE}/lwip" CACHE PATH "lwIP source tree (Debian's source package, unpacked)")
set(lwip_options ${PROJECT_SOURCE_DIR}/device/pelorus/lwip)

if(EXISTS ${LWIP_SOURCE_DIR}/src/include/lwip/init.h AND EXISTS ${LWIP_SOURCE_DIR}/port/sys_arch.c)
  file(GLOB lwip_sources ${LWIP_SOURCE_DIR}/src/core/*.c ${LWIP_SOURCE_DIR}/src/core/ipv4/*.c
       ${LWIP_SOURCE_DIR}/src/core/ipv6/*.c ${LWIP_SOURCE_DIR}/src/api/*.c)
  add_library(lwip STATIC ${lwip_sources} ${LWIP_SOURCE_DIR}/port/sys_arch.c ${lwip_options}/lwip_checksum.c
              ${lwip_options}/lwip_route.c)
  # Our options first: the port's folder carries Debian's own lwipopts.h too.
  target_include_directories(lwip SYSTEM PUBLIC ${lwip_options} ${LWIP_SOURCE_DIR}/src/include
                             ${LWIP_SOURCE_DIR}/port/include)
  target_compile_options(lwip PRIVATE -w)
  target_link_libraries(lwip PUBLIC Threads::Threads)
  set(lwip_package ${LWIP_SOURCE_DIR})
  if(EXISTS ${LWIP_SOURCE_DIR}/.fetched)
    file(STRINGS ${LWIP_SOURCE_DIR}/.fetched lwip_package LIMIT_COUNT 1)
  endif()
  message(STATUS "lwIP: built from Debian's source package ${lwip_package} with our options")
else()
  find_library(LWIP_LIBRARY NAMES lwip REQUIRED)
  add_library(lwip INTERFACE)
  target_include_directories(lwip INTERFACE /usr/include/lwip)
  target_link_libraries(lwip INTERFACE ${LWIP_LIBRARY} Threads::Threads)
  message(STATUS "lwIP: Debian's prebuilt library (64 KiB windows); no source in ${LWIP_SOURCE_DIR}")
endif()
