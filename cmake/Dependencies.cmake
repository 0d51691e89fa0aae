# Every outside library comes from a Debian package (scripts/install-deps.sh).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(SQLite3 REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS filesystem)
find_package(fmt REQUIRED)
pkg_check_modules(UNIVALUE REQUIRED IMPORTED_TARGET libunivalue)
pkg_check_modules(SECP256K1 REQUIRED IMPORTED_TARGET libsecp256k1)

# Berkeley DB's C++ interface (libdb5.3++-dev ships no CMake or pkg-config files).
find_path(BDB_INCLUDE_DIR db_cxx.h REQUIRED)
find_library(BDB_CXX_LIBRARY NAMES db_cxx-5.3 db_cxx REQUIRED)
add_library(BerkeleyDB::cxx UNKNOWN IMPORTED)
set_target_properties(BerkeleyDB::cxx PROPERTIES
  IMPORTED_LOCATION ${BDB_CXX_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${BDB_INCLUDE_DIR})

# BLAKE3: compiled from the official C sources that librust-blake3-dev installs.
file(GLOB BLAKE3_DIRS LIST_DIRECTORIES true /usr/share/cargo/registry/blake3-*/c)
list(SORT BLAKE3_DIRS)
list(POP_BACK BLAKE3_DIRS BLAKE3_SOURCE_DIR)
if(NOT EXISTS "${BLAKE3_SOURCE_DIR}/blake3.h")
  message(FATAL_ERROR "BLAKE3 C sources not found: install librust-blake3-dev")
endif()
add_library(blake3 STATIC
  ${BLAKE3_SOURCE_DIR}/blake3.c
  ${BLAKE3_SOURCE_DIR}/blake3_dispatch.c
  ${BLAKE3_SOURCE_DIR}/blake3_portable.c)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  target_sources(blake3 PRIVATE
    ${BLAKE3_SOURCE_DIR}/blake3_sse2.c
    ${BLAKE3_SOURCE_DIR}/blake3_sse41.c
    ${BLAKE3_SOURCE_DIR}/blake3_avx2.c
    ${BLAKE3_SOURCE_DIR}/blake3_avx512.c)
  set_source_files_properties(${BLAKE3_SOURCE_DIR}/blake3_sse2.c PROPERTIES COMPILE_OPTIONS "-msse2")
  set_source_files_properties(${BLAKE3_SOURCE_DIR}/blake3_sse41.c PROPERTIES COMPILE_OPTIONS "-msse4.1")
  set_source_files_properties(${BLAKE3_SOURCE_DIR}/blake3_avx2.c PROPERTIES COMPILE_OPTIONS "-mavx2")
  set_source_files_properties(${BLAKE3_SOURCE_DIR}/blake3_avx512.c PROPERTIES COMPILE_OPTIONS "-mavx512f;-mavx512vl")
else()
  target_compile_definitions(blake3 PRIVATE BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
endif()
target_include_directories(blake3 SYSTEM PUBLIC ${BLAKE3_SOURCE_DIR})
target_compile_options(blake3 PRIVATE -w)
