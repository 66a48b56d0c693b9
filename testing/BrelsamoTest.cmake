# brelsamo_add_test(<name>
#     [SOURCES <files>...] [LIBRARIES <targets>...]
#     [COMMAND <program-or-target> <arguments>...]
#     [RECORDINGS] [SESSION <options of testing/desktop_session.sh>...]
#     [ENVIRONMENT <VAR=value>...] [WORKING_DIRECTORY <folder>] [SERIAL] [TIMEOUT <seconds>])
#
# The one way the project registers a test with CTest.
# - SOURCES: builds an executable <name> from them, linked with LIBRARIES, Qt Test and the
#   test-support library. Without COMMAND, the test runs that executable.
# - COMMAND: what to run; a target name as its first word stands for the target's file.
# - RECORDINGS: the test reads the catalogue's recordings: they and the program are built
#   before it, and BRELSAMO_PROGRAM_DIR names their folder in its code.
# - SESSION: runs the command inside a private desktop session (Xvfb, PulseAudio, the
#   accessibility bus, Orca, a desktop: see testing/desktop_session.sh); with --x, Qt draws
#   on that X server; with --desktop, on the Xvfb that holds the desktop's compositor (the
#   test chooses the platform of the programs it starts there). Without either, Qt widgets
#   go to the offscreen platform unless ENVIRONMENT says.
#   A --desktop session that this release cannot give is a skip (exit code 77), with its reason.
# - SERIAL: runs alone, for tests that listen to real-time sound on a small machine.
function(brelsamo_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "RECORDINGS;SERIAL" "WORKING_DIRECTORY;TIMEOUT"
    "SOURCES;LIBRARIES;COMMAND;SESSION;ENVIRONMENT")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "brelsamo_add_test(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()

  if(arg_SOURCES)
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} brelsamo_testing Qt6::Test)
  endif()
  if(NOT arg_COMMAND)
    set(arg_COMMAND ${name})
  endif()
  list(POP_FRONT arg_COMMAND program)
  if(TARGET ${program})
    if(arg_RECORDINGS)
      target_compile_definitions(${program} PRIVATE BRELSAMO_PROGRAM_DIR="${BRELSAMO_PROGRAM_DIR}")
      add_dependencies(${program} brelsamo brelsamo_recordings)
    endif()
    set(program $<TARGET_FILE:${program}>)
  endif()

  set(environment ${arg_ENVIRONMENT})
  set(command ${program} ${arg_COMMAND})
  if(arg_SESSION)
    set(command "${PROJECT_SOURCE_DIR}/testing/desktop_session.sh" ${arg_SESSION} -- ${command})
  endif()
  if(NOT environment MATCHES "QT_QPA_PLATFORM=")
    if("--x" IN_LIST arg_SESSION OR "--orca" IN_LIST arg_SESSION OR "--desktop" IN_LIST arg_SESSION)
      list(APPEND environment "QT_QPA_PLATFORM=xcb")
    else()
      list(APPEND environment "QT_QPA_PLATFORM=offscreen")
    endif()
  endif()

  set(directory "${CMAKE_CURRENT_BINARY_DIR}")
  if(arg_WORKING_DIRECTORY)
    set(directory "${arg_WORKING_DIRECTORY}")
  endif()
  add_test(NAME ${name} COMMAND ${command} WORKING_DIRECTORY "${directory}")
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
  if(arg_SERIAL)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
  # A desktop that this release does not have, or cannot show where the test looks, ends
  # the session with 77, saying why.
  if("--desktop" IN_LIST arg_SESSION)
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
  if(arg_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${arg_TIMEOUT})
  endif()
endfunction()
