# Sets BRELSAMO_RECORDINGS to the thirteen recordings' file names, note 1 first, as the note
# catalogue's table (note_catalogue.cpp) writes them: the one string of each row that ends
# in ".wav". CMake configures again when the table changes.
set(recordings_catalogue "${CMAKE_CURRENT_LIST_DIR}/note_catalogue.cpp")
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${recordings_catalogue}")
# The catalogue holds one row a note, from E3 up to E4.
set(recordings_note_count 13)

file(STRINGS "${recordings_catalogue}" recordings_rows REGEX "\"[^\"]+\\.wav\"")
set(BRELSAMO_RECORDINGS "")
foreach(row IN LISTS recordings_rows)
  string(REGEX MATCH "\"([^\"]+\\.wav)\"" _ "${row}")
  list(APPEND BRELSAMO_RECORDINGS "${CMAKE_MATCH_1}")
endforeach()
list(LENGTH BRELSAMO_RECORDINGS recordings_found)
if(NOT recordings_found EQUAL recordings_note_count)
  message(FATAL_ERROR "${recordings_catalogue} names ${recordings_found} recordings, not ${recordings_note_count}: ${BRELSAMO_RECORDINGS}")
endif()
