# The window mode's start: the module is loaded only for it, and without a display the
# program says so instead of aborting.
if(TARGET tonewell_window)
  add_executable(window_mode_test window_mode_test.cpp)
  target_link_libraries(window_mode_test PRIVATE tonewell::test_support GTest::gtest_main)
  tonewell_target(window_mode_test)
  add_dependencies(window_mode_test tonewell tonewell_window)
  gtest_discover_tests(window_mode_test PROPERTIES ENVIRONMENT "${TONEWELL_TEST_ENV}" LABELS app)
endif()
