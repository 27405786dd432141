# What makes a build cheaper without changing what it checks: ccache when it
# is installed, unity (jumbo) batches and precompiled headers. The CI presets
# turn unity and precompiled headers on; the plain native preset leaves them
# off, so daily builds still show a source file that lacks an include.
option(QV_CCACHE "Compile through ccache when it is installed" ON)
option(QV_UNITY "Compile the project's targets in unity batches" OFF)
option(QV_PCH "Precompile GoogleTest and the heaviest standard headers" OFF)

if(QV_CCACHE)
  find_program(QV_CCACHE_PROGRAM ccache)
  if(QV_CCACHE_PROGRAM)
    # Precompiled headers and __DATE__-free sources need these to hit the
    # cache; without them ccache would only ever miss.
    set(launcher ${CMAKE_COMMAND} -E env
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        ${QV_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
    message(STATUS "Compiling through ${QV_CCACHE_PROGRAM}")
  endif()
endif()

# Standard headers that most of the tree includes and that cost the most to
# parse.
set(QV_PCH_STD_HEADERS
  <algorithm> <any> <array> <atomic> <chrono> <cstddef> <cstdint> <cstring> <functional> <map>
  <memory> <mutex> <optional> <span> <string> <string_view> <utility> <vector>)

# Applies the unity and precompiled-header settings to a target of the
# project. With TEST, the target is a test binary: it also precompiles
# GoogleTest, and it is not built in unity batches, because test files keep
# their helpers and tables in anonymous namespaces under the same short names.
# A library whose files clash in a batch the same way sets UNITY_BUILD OFF
# (or SKIP_UNITY_BUILD_INCLUSION on one file) after its add_library.
function(qv_speed_up target)
  get_target_property(sources ${target} SOURCES)
  list(LENGTH sources count)
  set(headers ${QV_PCH_STD_HEADERS})
  if(ARGN STREQUAL "TEST")
    list(APPEND headers <gtest/gtest.h>)
  elseif(QV_UNITY)
    # Batches of a few files: most of the saving, and a change to one file
    # recompiles only its batch.
    get_target_property(unity ${target} UNITY_BUILD)
    if(NOT unity STREQUAL "OFF")
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 6)
    endif()
  endif()
  # A header precompiled for one source file saves nothing.
  if(QV_PCH AND count GREATER 1)
    target_precompile_headers(${target} PRIVATE ${headers})
  endif()
endfunction()

# The same for every library and program in dir and below (the test helpers
# call qv_speed_up themselves).
function(qv_speed_up_dir dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "EXECUTABLE")
      qv_speed_up(${t})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d IN LISTS subdirs)
    qv_speed_up_dir(${d})
  endforeach()
endfunction()
