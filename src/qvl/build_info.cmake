# Writes build_info.cpp with the source revision, whether the tree had
# changes, and the compiler; run at every build, the file is rewritten only
# when its text changes, so nothing relinks without need.
#   cmake -DSRC=<tree> -DOUT=<file> -DTOOLCHAIN=<text> -P build_info.cmake
set(rev "")
set(modified "")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SRC}" rev-parse HEAD
                  OUTPUT_VARIABLE rev OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    set(rev "")
  else()
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SRC}" status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes ERROR_QUIET)
    if(changes)
      set(modified "true")
    else()
      set(modified "false")
    endif()
  endif()
endif()
set(text "// Generated at build time by build_info.cmake.
#include \"qvl/listings.h\"

qv::qvl::BuildInfo qv::qvl::ProgramBuildInfo() {
  return {\"${rev}\", \"${modified}\", \"${TOOLCHAIN}\"};
}
")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
