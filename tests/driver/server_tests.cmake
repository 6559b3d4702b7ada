# Real sound servers: a PipeWire of the test's own (tests/support/pipewire_session.h)
# through the `pipewire` and `pulse` ALSA control devices.  The tests skip, saying why,
# where PipeWire is not installed.
add_executable(server_source_test server_source_test.cpp)
target_link_libraries(server_source_test PRIVATE tonewell::driver tonewell::test_support
  GTest::gtest_main)
tonewell_target(server_source_test)
# Its one environment entry: TSan's view of the servers' client libraries.
set(server_tsan "TSAN_OPTIONS=halt_on_error=1:suppressions=${CMAKE_CURRENT_SOURCE_DIR}/server_tsan.supp")
gtest_discover_tests(server_source_test PROPERTIES ENVIRONMENT "${server_tsan}" LABELS tsan)

add_executable(server_cli_test server_cli_test.cpp)
target_link_libraries(server_cli_test PRIVATE tonewell::test_support GTest::gtest_main)
tonewell_target(server_cli_test)
add_dependencies(server_cli_test tonewell tonewell-card)
gtest_discover_tests(server_cli_test PROPERTIES ENVIRONMENT "${TONEWELL_TEST_ENV}" LABELS servers)

# The window on a real PipeWire, under real X input.
if(TARGET tonewell_window)
  find_package(Qt6 REQUIRED COMPONENTS Core)
  pkg_check_modules(SERVER_XCB REQUIRED IMPORTED_TARGET xcb)
  add_executable(server_window_test server_window_test.cpp)
  target_link_libraries(server_window_test PRIVATE tonewell::driver tonewell::test_support
    Qt6::Core PkgConfig::SERVER_XCB GTest::gtest_main)
  tonewell_target(server_window_test)
  add_dependencies(server_window_test tonewell tonewell_window)
  gtest_discover_tests(server_window_test PROPERTIES ENVIRONMENT "${TONEWELL_TEST_ENV}"
    LABELS servers TIMEOUT 120)
endif()
