include(GoogleTest)

# qd_library(name SOURCES ... LIBS ...): a static library of project code.
function(qd_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;PUBLIC_LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_LIBS} ${A_LIBS} PRIVATE qd_warnings)
endfunction()

# qd_test(name SOURCES ... LIBS ... [LABELS ...] [SERIAL]): one GoogleTest binary,
# each test case registered with CTest. Widget tests run offscreen and no
# message box ever waits for a person.
function(qd_test name)
  cmake_parse_arguments(A "SERIAL" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} qd_testsupport qd_testmain GTest::gtest GTest::gmock qd_warnings)
  set(props ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QD_UNATTENDED=1;QD_TEST_ARTIFACTS=${CMAKE_BINARY_DIR}/test-artifacts")
  if(A_LABELS)
    list(APPEND props LABELS "${A_LABELS}")
  endif()
  if(A_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ${props} TIMEOUT 600)
endfunction()
