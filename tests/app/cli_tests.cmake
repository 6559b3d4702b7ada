add_executable(cli_test cli_test.cpp overrides_file_test.cpp)
target_link_libraries(cli_test PRIVATE tonewell::test_support GTest::gtest_main)
tonewell_target(cli_test)
add_dependencies(cli_test tonewell tonewell-card)
gtest_discover_tests(cli_test PROPERTIES ENVIRONMENT "${TONEWELL_TEST_ENV}" LABELS "app")

add_test(NAME tonewell_version COMMAND tonewell --version)
set_tests_properties(tonewell_version PROPERTIES PASS_REGULAR_EXPRESSION "^tonewell 0\\.0\\.3a\n$")
# A fresh card for every run: a card file left by an older build may be refused.
add_test(NAME tonewell_apply_sample_card
  COMMAND ${CMAKE_COMMAND} -E rm -f ${CMAKE_CURRENT_BINARY_DIR}/apply_sample.card)
set_tests_properties(tonewell_apply_sample_card PROPERTIES FIXTURES_SETUP apply_sample_card)
add_test(NAME tonewell_apply_sample
  COMMAND ${CMAKE_COMMAND} -E env TONEWELL_DRIVER=sim
    TONEWELL_SIM_CARD=${CMAKE_CURRENT_BINARY_DIR}/apply_sample.card
    $<TARGET_FILE:tonewell> ${PROJECT_SOURCE_DIR}/data/sample.twf)
set_tests_properties(tonewell_apply_sample PROPERTIES FIXTURES_REQUIRED apply_sample_card)
