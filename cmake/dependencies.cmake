# Every dependency is a Debian 12 package installed by scripts/setup; nothing is downloaded.
find_package(Threads REQUIRED)

# libcrypto linked statically: the shared library costs every start about a millisecond.
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL 3.0 REQUIRED)

find_package(PkgConfig REQUIRED)
# libargon2, libyaml and zlib linked statically as well: each shared library costs every start
# its loading and symbol binding, for a few functions.
pkg_check_modules(ARGON2 REQUIRED libargon2)
find_library(ARGON2_STATIC_LIBRARY NAMES libargon2.a REQUIRED)
add_library(argon2_static STATIC IMPORTED)
set_target_properties(argon2_static PROPERTIES IMPORTED_LOCATION ${ARGON2_STATIC_LIBRARY}
                      INTERFACE_INCLUDE_DIRECTORIES "${ARGON2_INCLUDE_DIRS}"
                      INTERFACE_LINK_LIBRARIES Threads::Threads)
pkg_check_modules(YAML REQUIRED yaml-0.1)
find_library(YAML_STATIC_LIBRARY NAMES libyaml.a REQUIRED)
add_library(yaml_static STATIC IMPORTED)
set_target_properties(yaml_static PROPERTIES IMPORTED_LOCATION ${YAML_STATIC_LIBRARY}
                      INTERFACE_INCLUDE_DIRECTORIES "${YAML_INCLUDE_DIRS}")
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
# RE2 linked statically: the shared library would bring in the shared libstdc++ that the
# executable links statically (two copies in one process, and the load time at every start).
find_library(RE2_STATIC_LIBRARY NAMES libre2.a REQUIRED)
add_library(re2_static STATIC IMPORTED)
set_target_properties(re2_static PROPERTIES IMPORTED_LOCATION ${RE2_STATIC_LIBRARY}
                      INTERFACE_INCLUDE_DIRECTORIES "${RE2_INCLUDE_DIRS}"
                      INTERFACE_LINK_LIBRARIES Threads::Threads)
# utf8proc linked statically too: its tables are the Unicode version the quoted texts are pinned
# to, and loading one more shared library costs every start.
pkg_check_modules(UTF8PROC REQUIRED libutf8proc)
find_library(UTF8PROC_STATIC_LIBRARY NAMES libutf8proc.a REQUIRED)
add_library(utf8proc_static STATIC IMPORTED)
set_target_properties(utf8proc_static PROPERTIES IMPORTED_LOCATION ${UTF8PROC_STATIC_LIBRARY}
                      INTERFACE_INCLUDE_DIRECTORIES "${UTF8PROC_INCLUDE_DIRS}"
                      INTERFACE_COMPILE_DEFINITIONS UTF8PROC_STATIC)
find_package(ZLIB REQUIRED)
find_library(ZLIB_STATIC_LIBRARY NAMES libz.a REQUIRED)
add_library(zlib_static STATIC IMPORTED)
set_target_properties(zlib_static PROPERTIES IMPORTED_LOCATION ${ZLIB_STATIC_LIBRARY}
                      INTERFACE_INCLUDE_DIRECTORIES "${ZLIB_INCLUDE_DIRS}")
# libsecret is opened with dlopen on first use; only its headers are needed at build time.
pkg_check_modules(LIBSECRET REQUIRED libsecret-1)
# libqrencode too, when a command first draws a QR code.
pkg_check_modules(QRENCODE REQUIRED libqrencode)
# libidn2 too, when a host name in Unicode is first read.
pkg_check_modules(IDN2 REQUIRED libidn2)

if(QUILLBOX_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(QUILLBOX_BENCH)
  find_package(benchmark REQUIRED)
endif()
