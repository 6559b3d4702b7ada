# The level scaling; the ALSA backend against the simulated card's plugin through
# libasound; tonewell, tonewell-card and amixer on one card.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
find_program(TONEWELL_AMIXER amixer)
if(NOT TONEWELL_AMIXER)
  set(TONEWELL_AMIXER "")
endif()

# amixer is not instrumented: a sanitized plugin needs the runtime preloaded into it.
set(sanitizer_preload "")
if(TONEWELL_SANITIZE STREQUAL "address")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(runtime libasan.so)
  else()
    set(runtime libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so)
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
    OUTPUT_VARIABLE sanitizer_preload OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${sanitizer_preload}" OR NOT EXISTS "${sanitizer_preload}")
    set(sanitizer_preload "")
  endif()
endif()

add_library(alsa_test_settings INTERFACE)
target_link_libraries(alsa_test_settings INTERFACE tonewell::test_support)
target_compile_definitions(alsa_test_settings INTERFACE
  TONEWELL_ALSA_PLUGIN="$<TARGET_FILE:asound_module_ctl_tonewell>"
  TONEWELL_AMIXER="${TONEWELL_AMIXER}"
  TONEWELL_SANITIZE="${TONEWELL_SANITIZE}"
  TONEWELL_SANITIZER_PRELOAD="${sanitizer_preload}")

add_executable(alsa_scale_test alsa_scale_test.cpp)
target_link_libraries(alsa_scale_test PRIVATE tonewell::driver tonewell::test_support
  GTest::gtest_main)
tonewell_target(alsa_scale_test)
gtest_discover_tests(alsa_scale_test)

add_executable(alsa_backend_test alsa_backend_test.cpp)
target_link_libraries(alsa_backend_test PRIVATE tonewell::driver alsa_test_settings
  PkgConfig::ALSA GTest::gtest_main)
tonewell_target(alsa_backend_test)
add_dependencies(alsa_backend_test asound_module_ctl_tonewell)
gtest_discover_tests(alsa_backend_test PROPERTIES ENVIRONMENT "${TONEWELL_TEST_ENV}" LABELS tsan)

add_executable(alsa_tools_test alsa_tools_test.cpp)
target_link_libraries(alsa_tools_test PRIVATE alsa_test_settings GTest::gtest_main)
tonewell_target(alsa_tools_test)
add_dependencies(alsa_tools_test asound_module_ctl_tonewell tonewell-card tonewell)
gtest_discover_tests(alsa_tools_test PROPERTIES ENVIRONMENT "${TONEWELL_TEST_ENV}")

# The deadline around plugin calls; threads, so under TSan too.
add_executable(deadline_call_test deadline_call_test.cpp)
target_link_libraries(deadline_call_test PRIVATE tonewell::driver GTest::gtest_main)
tonewell_target(deadline_call_test)
gtest_discover_tests(deadline_call_test LABELS tsan)
