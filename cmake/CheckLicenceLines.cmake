# SPDX-License-Identifier: MIT
# Every source file names its licence near its top, so that a file copied out of the tree keeps it.
# Run as: cmake -DROOT=<source dir> -P CheckLicenceLines.cmake
file(GLOB_RECURSE sources RELATIVE "${ROOT}"
     "${ROOT}/*.cpp" "${ROOT}/*.h" "${ROOT}/*CMakeLists.txt" "${ROOT}/*.cmake" "${ROOT}/*.sh" "${ROOT}/*.ui"
     "${ROOT}/*.qrc")
set(missing "")
foreach(f IN LISTS sources)
  if(f MATCHES "^(build|debian|docs|tests/data|obj-)[^/]*/" OR f MATCHES "/CMakeFiles/")
    continue()
  endif()
  file(READ "${ROOT}/${f}" head LIMIT 300)
  if(NOT head MATCHES "SPDX-License-Identifier: MIT")
    list(APPEND missing "${f}")
  endif()
endforeach()
foreach(f run test .ci/run)
  file(READ "${ROOT}/${f}" head LIMIT 300)
  if(NOT head MATCHES "SPDX-License-Identifier: MIT")
    list(APPEND missing "${f}")
  endif()
endforeach()
if(missing)
  list(JOIN missing "\n  " text)
  message(FATAL_ERROR "source files without an SPDX licence line:\n  ${text}")
endif()
