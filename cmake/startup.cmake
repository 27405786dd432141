# Process start-up of the native programs. A run of `qvl t` on a small
# archive is mostly the dynamic loader's work: mapping each shared library
# and binding the symbols between them. The compression libraries, libcrypto
# and the C++ runtime are linked in from their static archives instead, so
# only the C library is loaded at start and the program's own references are
# settled by the linker. Sanitizer and fuzzing builds keep the shared
# libraries (their runtimes replace parts of the C++ runtime), and so does
# a configuration that asks with -DQV_LEAN_STARTUP=OFF.
if(WIN32 OR QV_SANITIZE OR QV_TSAN OR QV_FUZZ)
  set(QV_LEAN_STARTUP_DEFAULT OFF)
else()
  set(QV_LEAN_STARTUP_DEFAULT ON)
endif()
option(QV_LEAN_STARTUP "Link the native programs against static archives of their libraries" ${QV_LEAN_STARTUP_DEFAULT})

if(QV_LEAN_STARTUP)
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  add_link_options(-static-libstdc++ -static-libgcc -Wl,-O1 -Wl,--as-needed)
endif()

# The library found by pkg-config (prefix) as target `name`: its static
# archive `archive` where QV_LEAN_STARTUP asks for it and one is installed,
# else the shared library pkg-config names.
function(qv_native_lib name prefix archive)
  if(QV_LEAN_STARTUP)
    find_library(QV_STATIC_${prefix} NAMES ${archive} NO_CACHE)
    if(QV_STATIC_${prefix})
      add_library(${name} STATIC IMPORTED GLOBAL)
      set_target_properties(${name} PROPERTIES IMPORTED_LOCATION "${QV_STATIC_${prefix}}"
        INTERFACE_INCLUDE_DIRECTORIES "${${prefix}_INCLUDE_DIRS}")
      return()
    endif()
  endif()
  add_library(${name} ALIAS PkgConfig::${prefix})
endfunction()
