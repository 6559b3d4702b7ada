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
