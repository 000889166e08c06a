find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network Concurrent DBus Test)
find_package(QCoro6 REQUIRED COMPONENTS Core Network)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(ZLIB REQUIRED)
# libzip through pkg-config: Debian's CMake package of it also wants the zip tools installed.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
# Brotli for the compressed forms of the text that vok-host serves.
pkg_check_modules(LIBBROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
# libpq for vok-host's metadata in PostgreSQL.
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)
find_package(Qt6Keychain REQUIRED)

# BLAKE3: the reference C implementation. A system package when there is one, otherwise the C
# sources that Debian ships with its Rust crate, built here as a static library.
find_package(BLAKE3 QUIET CONFIG)
if(TARGET BLAKE3::blake3)
    set(VOK_BLAKE3_TARGET BLAKE3::blake3)
else()
    file(GLOB _blake3_dirs LIST_DIRECTORIES true "/usr/share/cargo/registry/blake3-*/c")
    list(SORT _blake3_dirs)
    list(REVERSE _blake3_dirs)
    list(GET _blake3_dirs 0 BLAKE3_SOURCE_DIR)
    if(NOT EXISTS "${BLAKE3_SOURCE_DIR}/blake3.c")
        message(FATAL_ERROR "BLAKE3 not found: install librust-blake3-dev or a BLAKE3 CMake package")
    endif()
    message(STATUS "BLAKE3 from ${BLAKE3_SOURCE_DIR}")
    set(_blake3_sources
        ${BLAKE3_SOURCE_DIR}/blake3.c
        ${BLAKE3_SOURCE_DIR}/blake3_dispatch.c
        ${BLAKE3_SOURCE_DIR}/blake3_portable.c)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
        list(APPEND _blake3_sources
            ${BLAKE3_SOURCE_DIR}/blake3_sse2_x86-64_unix.S
            ${BLAKE3_SOURCE_DIR}/blake3_sse41_x86-64_unix.S
            ${BLAKE3_SOURCE_DIR}/blake3_avx2_x86-64_unix.S
            ${BLAKE3_SOURCE_DIR}/blake3_avx512_x86-64_unix.S)
    elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64|arm64")
        list(APPEND _blake3_sources ${BLAKE3_SOURCE_DIR}/blake3_neon.c)
    else()
        set(_blake3_defines BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
    endif()
    add_library(vok_blake3 STATIC ${_blake3_sources})
    target_include_directories(vok_blake3 SYSTEM PUBLIC ${BLAKE3_SOURCE_DIR})
    target_compile_definitions(vok_blake3 PRIVATE ${_blake3_defines})
    set(VOK_BLAKE3_TARGET vok_blake3)
endif()
