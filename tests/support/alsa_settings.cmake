# What tests that reach libasound share: the plugin's path, amixer, and the sanitizer
# runtime that an uninstrumented amixer needs preloaded into a sanitized plugin.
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

