# The simulated card's ALSA plugin: its events through libasound here, and the ALSA
# programs people use on it (amixer, alsamixer), each in a terminal of tmux.
find_program(TONEWELL_TMUX tmux)
find_program(TONEWELL_ALSAMIXER alsamixer)
foreach(tool TONEWELL_TMUX TONEWELL_ALSAMIXER)
  if(NOT ${tool})
    set(${tool} "")
  endif()
endforeach()

add_executable(plugin_events_test plugin_events_test.cpp)
target_link_libraries(plugin_events_test PRIVATE tonewell::driver alsa_test_settings
  PkgConfig::ALSA GTest::gtest_main)
target_compile_definitions(plugin_events_test PRIVATE
  TONEWELL_TMUX="${TONEWELL_TMUX}" TONEWELL_ALSAMIXER="${TONEWELL_ALSAMIXER}")
tonewell_target(plugin_events_test)
add_dependencies(plugin_events_test asound_module_ctl_tonewell tonewell-card)
gtest_discover_tests(plugin_events_test PROPERTIES ENVIRONMENT "${TONEWELL_TEST_ENV}")

add_executable(plugin_card_test plugin_card_test.cpp)
target_link_libraries(plugin_card_test PRIVATE tonewell::driver alsa_test_settings
  PkgConfig::ALSA GTest::gtest_main)
tonewell_target(plugin_card_test)
add_dependencies(plugin_card_test asound_module_ctl_tonewell)
gtest_discover_tests(plugin_card_test PROPERTIES ENVIRONMENT "${TONEWELL_TEST_ENV}")

add_executable(plugin_listings_test plugin_listings_test.cpp)
target_link_libraries(plugin_listings_test PRIVATE alsa_test_settings GTest::gtest_main)
tonewell_target(plugin_listings_test)
add_dependencies(plugin_listings_test asound_module_ctl_tonewell tonewell-card)
gtest_discover_tests(plugin_listings_test PROPERTIES ENVIRONMENT "${TONEWELL_TEST_ENV}")
