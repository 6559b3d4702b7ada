# Whether each .ts file holds every text of the window's sources, translated: lupdate,
# run on a copy, finds nothing new, drops nothing, and leaves nothing unfinished.
#   cmake -D LUPDATE=... -D SOURCES=window-folder -D WORK=scratch-folder -P this-file
file(GLOB ts_files ${SOURCES}/translations/*.ts)
if(NOT ts_files)
  message(FATAL_ERROR "no .ts files in ${SOURCES}/translations")
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
foreach(ts ${ts_files})
  get_filename_component(name ${ts} NAME)
  file(COPY ${ts} DESTINATION ${WORK})
  execute_process(COMMAND ${LUPDATE} -no-obsolete -locations none -I ${SOURCES}/.. ${SOURCES}
    -ts ${WORK}/${name}
    RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "lupdate failed on ${name}:\n${said}")
  endif()
  file(STRINGS ${ts} before REGEX "<source>")
  file(STRINGS ${WORK}/${name} after REGEX "<source>")
  list(SORT before)
  list(SORT after)
  file(READ ${WORK}/${name} updated)
  string(FIND "${updated}" "type=\"unfinished\"" unfinished)
  if(NOT before STREQUAL after OR NOT unfinished EQUAL -1)
    message(FATAL_ERROR "${name} is behind the sources: run `cmake --build BUILD --target "
      "update_translations` and translate what it marks unfinished.\n${said}")
  endif()
endforeach()
