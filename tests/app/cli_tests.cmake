add_executable(cli_test cli_test.cpp)
target_link_libraries(cli_test PRIVATE tonewell::test_support GTest::gtest_main)
tonewell_target(cli_test)
add_dependencies(cli_test tonewell tonewell-card asound_module_ctl_tonewell)
# The simulated card through the ALSA plugin, shaped like a card that lacks controls.
target_compile_definitions(cli_test PRIVATE
  TONEWELL_ALSA_PLUGIN="$<TARGET_FILE:asound_module_ctl_tonewell>")
gtest_discover_tests(cli_test PROPERTIES ENVIRONMENT "${TONEWELL_TEST_ENV}" LABELS "app")

add_test(NAME tonewell_version COMMAND tonewell --version)
set_tests_properties(tonewell_version PROPERTIES PASS_REGULAR_EXPRESSION "^tonewell 0\\.0\\.3a\n$")
# On a new card each run: a card file left by an older build is refused, not reset.
add_test(NAME tonewell_apply_sample_card
  COMMAND ${CMAKE_COMMAND} -E rm -f ${CMAKE_CURRENT_BINARY_DIR}/apply_sample.card)
set_tests_properties(tonewell_apply_sample_card PROPERTIES FIXTURES_SETUP apply_sample_card)
add_test(NAME tonewell_apply_sample
  COMMAND ${CMAKE_COMMAND} -E env TONEWELL_DRIVER=sim
    TONEWELL_SIM_CARD=${CMAKE_CURRENT_BINARY_DIR}/apply_sample.card
    $<TARGET_FILE:tonewell> ${PROJECT_SOURCE_DIR}/data/sample.twf)
set_tests_properties(tonewell_apply_sample PROPERTIES FIXTURES_REQUIRED apply_sample_card)
