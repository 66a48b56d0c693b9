# Sets BRELSAMO_RECORDINGS to the recordings' file names, note 1 first, as the note
# catalogue (note_catalogue.h) gives them: a small program built from the catalogue prints
# them. CMake configures again when the catalogue changes.
set(recordings_catalogue "${CMAKE_CURRENT_LIST_DIR}/note_catalogue.h")
set(recordings_lister "${CMAKE_CURRENT_LIST_DIR}/recording_names.cpp")
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${recordings_catalogue}" "${recordings_lister}")

try_run(recordings_listed recordings_lister_built
  SOURCES "${recordings_lister}"
  NO_CACHE
  CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${PROJECT_SOURCE_DIR}"
  CXX_STANDARD 20
  CXX_STANDARD_REQUIRED ON
  CXX_EXTENSIONS OFF
  COMPILE_OUTPUT_VARIABLE recordings_lister_log
  RUN_OUTPUT_STDOUT_VARIABLE recordings_listing)
if(NOT recordings_lister_built)
  message(FATAL_ERROR "${recordings_lister} does not build from the catalogue:\n${recordings_lister_log}")
endif()
if(NOT recordings_listed EQUAL 0)
  message(FATAL_ERROR "${recordings_lister} failed (${recordings_listed})")
endif()
string(STRIP "${recordings_listing}" recordings_listing)
string(REPLACE "\n" ";" BRELSAMO_RECORDINGS "${recordings_listing}")
