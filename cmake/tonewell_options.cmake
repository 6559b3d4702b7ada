# Build-wide settings, carried by interface targets so that each target opts in.

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set(TONEWELL_MODULE_OUTPUT_DIR ${PROJECT_BINARY_DIR}/lib/tonewell)

add_library(tonewell_warnings INTERFACE)
add_library(tonewell::warnings ALIAS tonewell_warnings)
target_compile_features(tonewell_warnings INTERFACE cxx_std_20)
target_compile_options(tonewell_warnings INTERFACE -Wall -Wextra -Wpedantic
  $<$<BOOL:${TONEWELL_WERROR}>:-Werror>)

add_library(tonewell_sanitizers INTERFACE)
add_library(tonewell::sanitizers ALIAS tonewell_sanitizers)
if(TONEWELL_SANITIZE STREQUAL "address")
  target_compile_options(tonewell_sanitizers INTERFACE -fsanitize=address,undefined
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(tonewell_sanitizers INTERFACE -fsanitize=address,undefined)
elseif(TONEWELL_SANITIZE STREQUAL "thread")
  target_compile_options(tonewell_sanitizers INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(tonewell_sanitizers INTERFACE -fsanitize=thread)
elseif(NOT TONEWELL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TONEWELL_SANITIZE must be empty, 'address' or 'thread'")
endif()

# Every target of ours: warnings, the language level and the chosen sanitizers.
function(tonewell_target name)
  target_link_libraries(${name} PRIVATE tonewell::warnings tonewell::sanitizers)
endfunction()
