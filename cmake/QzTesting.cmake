# SPDX-License-Identifier: MIT
# A test that links the module has it loaded at start, as a host loads it by name: its load maps
# the host's display block. Without this the linker drops a library none of whose symbols the
# test calls (the test reaches the module's classes in qzsettings and qzframework).
set(CMAKE_LINK_LIBRARY_USING_QZ_LOADED "LINKER:--push-state,--no-as-needed" "<LINK_ITEM>" "LINKER:--pop-state")
set(CMAKE_LINK_LIBRARY_USING_QZ_LOADED_SUPPORTED TRUE)

# qz_add_test(NAME SOURCES file... LIBS lib...)
# One Qt Test executable per call, registered with ctest; widget tests run offscreen.
function(qz_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  # A test whose source is missing stops the configure: a test must never drop out unseen.
  foreach(src ${T_SOURCES})
    if(NOT IS_ABSOLUTE ${src})
      set(src ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endif()
    if(NOT EXISTS ${src})
      message(FATAL_ERROR "qz_add_test(${name}): ${src} missing")
    endif()
  endforeach()
  list(TRANSFORM T_LIBS REPLACE "^qzTAJZSZ$" "$<LINK_LIBRARY:QZ_LOADED,qzTAJZSZ>")
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/common)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QZ_TEST_DATA=${CMAKE_SOURCE_DIR}/tests/data;QZ_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
    TIMEOUT 600)
endfunction()
