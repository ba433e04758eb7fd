# Every outside library as a target; tools/install-deps installs them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(Freetype REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(nlohmann_json REQUIRED)
find_package(tsl-ordered-map REQUIRED)
find_package(spdlog REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Widgets Network Test)
include(GoogleTest)

pkg_check_modules(sodium REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(plist REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(libzip REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(uuid REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(avcodec REQUIRED IMPORTED_TARGET libavcodec libavutil libswscale)
pkg_check_modules(avformat REQUIRED IMPORTED_TARGET libavformat)
pkg_check_modules(avahi REQUIRED IMPORTED_TARGET avahi-client)
pkg_check_modules(secret REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(qrencode REQUIRED IMPORTED_TARGET libqrencode)
pkg_check_modules(turbojpeg REQUIRED IMPORTED_TARGET libturbojpeg)

# Standalone Asio with coroutines.
add_library(asio INTERFACE)
# One allocator for coroutine frames whatever the include order of a file.
target_compile_definitions(asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_DISABLE_STD_ALIGNED_ALLOC)
target_link_libraries(asio INTERFACE Threads::Threads)
# Asio looks for clang's coroutines in <experimental/coroutine>, which libstdc++ does not have; clang
# 14 with libstdc++ 12 has the standard ones.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_definitions(asio INTERFACE ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/lwip.cmake)

# Libraries the command line links: shared by default, static archives in a target whose
# VALTRIC_STATIC_LINK property is on (the program itself, so that a quick command such as
# --version does not pay for the dynamic loader's relocation of ICU and OpenSSL).
function(valtric_switchable name shared)
  set(archives ${ARGN})
  set(on "$<BOOL:$<TARGET_PROPERTY:VALTRIC_STATIC_LINK>>")
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE "$<${on}:${archives}>" "$<$<NOT:${on}>:${shared}>")
endfunction()
set(lib /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
valtric_switchable(valtric_icu "ICU::i18n;ICU::uc;ICU::data" ${lib}/libicui18n.a ${lib}/libicuuc.a ${lib}/libicudata.a dl)
valtric_switchable(valtric_crypto OpenSSL::Crypto ${lib}/libcrypto.a dl Threads::Threads)
valtric_switchable(valtric_sqlite SQLite::SQLite3 ${lib}/libsqlite3.a dl m Threads::Threads)
valtric_switchable(valtric_uuid PkgConfig::uuid ${lib}/libuuid.a)
