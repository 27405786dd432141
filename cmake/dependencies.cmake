# Third-party libraries. Natively they come from Debian's -dev packages; for
# Windows from the prefix that scripts/build-win-deps.sh fills (QV_WIN_DEPS),
# plus zlib from libz-mingw-w64-dev and GoogleTest built from /usr/src.
find_package(Threads REQUIRED)

if(WIN32)
  if(NOT QV_WIN_DEPS)
    set(QV_WIN_DEPS "$ENV{QV_WIN_DEPS}")
  endif()
  if(NOT QV_WIN_DEPS OR NOT EXISTS "${QV_WIN_DEPS}/include")
    message(FATAL_ERROR "QV_WIN_DEPS must name the prefix made by scripts/build-win-deps.sh")
  endif()
  function(qv_win_lib name file)
    add_library(${name} STATIC IMPORTED GLOBAL)
    set_target_properties(${name} PROPERTIES IMPORTED_LOCATION "${QV_WIN_DEPS}/lib/${file}"
      INTERFACE_INCLUDE_DIRECTORIES "${QV_WIN_DEPS}/include")
  endfunction()
  qv_win_lib(qv::utf8proc libutf8proc.a)
  set_property(TARGET qv::utf8proc PROPERTY INTERFACE_COMPILE_DEFINITIONS UTF8PROC_STATIC)
  # Compression libraries for the codec adapters (zstd built with its worker
  # threads). liblzma's header declares dllimport unless LZMA_API_STATIC.
  qv_win_lib(qv::zstd libzstd.a)
  qv_win_lib(qv::brotlicommon libbrotlicommon.a)
  qv_win_lib(qv::brotlidec libbrotlidec.a)
  set_property(TARGET qv::brotlidec PROPERTY INTERFACE_LINK_LIBRARIES qv::brotlicommon)
  qv_win_lib(qv::brotlienc libbrotlienc.a)  # tests make brotli input with it
  set_property(TARGET qv::brotlienc PROPERTY INTERFACE_LINK_LIBRARIES qv::brotlicommon)
  qv_win_lib(qv::bz2 libbz2.a)
  qv_win_lib(qv::lz4 liblz4.a)
  qv_win_lib(qv::lzma liblzma.a)
  # Whole-buffer DEFLATE, cross-built from the same Debian source version as
  # the native package: both builds must compress members to the same bytes.
  qv_win_lib(qv::deflate libdeflate.a)
  set_property(TARGET qv::lzma PROPERTY INTERFACE_COMPILE_DEFINITIONS LZMA_API_STATIC)
  # zlib comes from libz-mingw-w64-dev in the MinGW sysroot, whose include
  # folder the compiler searches anyway (naming it with -I would put it ahead
  # of libstdc++'s own headers). The static archive, not libz.dll.a.
  find_library(QV_MINGW_ZLIB NAMES libz.a REQUIRED)
  add_library(qv::zlib STATIC IMPORTED GLOBAL)
  set_target_properties(qv::zlib PROPERTIES IMPORTED_LOCATION "${QV_MINGW_ZLIB}")
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
  qv_native_lib(qv::utf8proc UTF8PROC libutf8proc.a)
  # Compression libraries for the codec adapters (Debian's libzstd has the
  # multithreaded encoder).
  pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
  pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
  pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
  pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
  pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
  pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
  pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
  pkg_check_modules(BROTLICOMMON REQUIRED IMPORTED_TARGET libbrotlicommon)
  find_package(BZip2 REQUIRED)
  # Static archives where startup.cmake asks for them.
  qv_native_lib(qv::zlib ZLIB libz.a)
  # Debian's static libzstd is built without its worker threads, which the
  # writer needs: the shared library stays.
  add_library(qv::zstd ALIAS PkgConfig::ZSTD)
  qv_native_lib(qv::brotlicommon BROTLICOMMON libbrotlicommon.a)
  qv_native_lib(qv::brotlidec BROTLIDEC libbrotlidec.a)
  qv_native_lib(qv::brotlienc BROTLIENC libbrotlienc.a)
  qv_native_lib(qv::lz4 LZ4 liblz4.a)
  qv_native_lib(qv::lzma LZMA liblzma.a)
  qv_native_lib(qv::deflate LIBDEFLATE libdeflate.a)
  # The static brotli coders need their common part after them.
  get_target_property(qv_brotlidec_alias qv::brotlidec ALIASED_TARGET)
  if(NOT qv_brotlidec_alias)
    set_property(TARGET qv::brotlidec PROPERTY INTERFACE_LINK_LIBRARIES qv::brotlicommon)
    set_property(TARGET qv::brotlienc PROPERTY INTERFACE_LINK_LIBRARIES qv::brotlicommon)
  endif()
  find_library(QV_STATIC_BZ2 NAMES libbz2.a NO_CACHE)
  if(QV_LEAN_STARTUP AND QV_STATIC_BZ2)
    add_library(qv::bz2 STATIC IMPORTED GLOBAL)
    set_target_properties(qv::bz2 PROPERTIES IMPORTED_LOCATION "${QV_STATIC_BZ2}"
      INTERFACE_INCLUDE_DIRECTORIES "${BZIP2_INCLUDE_DIR}")
  else()
    add_library(qv::bz2 ALIAS BZip2::BZip2)
  endif()
endif()

# nlohmann-json is header-only. The Windows build reaches a copy of its
# headers alone, since the rest of /usr/include belongs to Linux.
if(WIN32)
  file(COPY /usr/include/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/third_party/include)
  add_library(qv::json INTERFACE IMPORTED GLOBAL)
  set_target_properties(qv::json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${CMAKE_BINARY_DIR}/third_party/include)
else()
  find_package(nlohmann_json 3 REQUIRED)
  add_library(qv::json ALIAS nlohmann_json::nlohmann_json)
endif()

if(QV_BUILD_TESTS)
  if(WIN32 OR CMAKE_CROSSCOMPILING)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  else()
    find_package(GTest REQUIRED)
  endif()
  include(GoogleTest)
endif()
