# Every dependency is a Debian 12 package installed by scripts/setup; nothing is downloaded.
find_package(Threads REQUIRED)

# libcrypto linked statically: the shared library costs every start about a millisecond.
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL 3.0 REQUIRED)

find_package(PkgConfig REQUIRED)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
pkg_check_modules(YAML REQUIRED IMPORTED_TARGET yaml-0.1)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
find_package(fmt REQUIRED)
find_package(ZLIB REQUIRED)
# libsecret is opened with dlopen on first use; only its headers are needed at build time.
pkg_check_modules(LIBSECRET REQUIRED libsecret-1)

if(QUILLBOX_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(QUILLBOX_BENCH)
  find_package(benchmark REQUIRED)
endif()
