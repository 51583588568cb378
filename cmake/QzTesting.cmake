# qz_add_test(NAME SOURCES file... LIBS lib...)
# One Qt Test executable per call, registered with ctest; widget tests run offscreen.
function(qz_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  # A test still being written (its source not on disk yet) is left out with a warning rather
  # than breaking everyone's configure; a finished tree has none of these.
  foreach(src ${T_SOURCES})
    if(NOT IS_ABSOLUTE ${src})
      set(src ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endif()
    if(NOT EXISTS ${src})
      message(WARNING "qz_add_test(${name}): ${src} missing, test left out")
      return()
    endif()
  endforeach()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/common)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QZ_TEST_DATA=${CMAKE_SOURCE_DIR}/tests/data;QZ_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
    TIMEOUT 600)
endfunction()

# True in OUT when the folder's glob found at least one .cpp (a library still being written
# has only headers and is skipped until it has code).
function(qz_has_code out)
  set(${out} FALSE PARENT_SCOPE)
  foreach(f ${ARGN})
    if(f MATCHES "\\.cpp$")
      set(${out} TRUE PARENT_SCOPE)
    endif()
  endforeach()
endfunction()
