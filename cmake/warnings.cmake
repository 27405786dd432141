# One set of warnings and sanitizer flags for every target of the project.
add_library(qv_flags INTERFACE)
target_compile_options(qv_flags INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
  -Wimplicit-fallthrough -Wno-missing-field-initializers
  # Scores and checksums must be bit-identical on every target.
  -ffp-contract=off)
if(QV_WERROR)
  target_compile_options(qv_flags INTERFACE -Werror)
endif()
if(WIN32)
  target_compile_definitions(qv_flags INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
    _WIN32_WINNT=0x0601)
  # MinGW's emulated TLS frees a thread's storage before that thread's
  # thread_local destructors run, so such a destructor frees a stale pointer
  # (possibly a block another thread still uses). Each such variable
  # registers its destructor through __cxa_thread_atexit: wrapped with no
  # wrapper, any of them fails the link ("undefined reference to
  # __wrap___cxa_thread_atexit") instead of crashing now and then.
  target_link_options(qv_flags INTERFACE -Wl,--wrap=__cxa_thread_atexit)
endif()
if(QV_SANITIZE)
  target_compile_options(qv_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=all)
  target_link_options(qv_flags INTERFACE -fsanitize=address,undefined)
endif()
if(QV_FUZZ)
  # Coverage instrumentation for every library a fuzz target links, so that
  # libFuzzer sees the parsers it drives and not only the harness; the
  # targets themselves add -fsanitize=fuzzer for the driver.
  target_compile_options(qv_flags INTERFACE -fsanitize=fuzzer-no-link)
  # The switches that only fuzz targets may turn (kept allocations, fixed
  # keys) exist only in these builds, under the macro the usual compression
  # libraries use for the same purpose; the programs never carry them.
  target_compile_definitions(qv_flags INTERFACE FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
endif()
if(QV_TSAN)
  target_compile_options(qv_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(qv_flags INTERFACE -fsanitize=thread)
endif()
