# The test programs of the build, and how CTest runs their GoogleTest cases.
#
# quantorium_discover_tests(<target> [gtest_discover_tests options...]) registers each case of a
# GoogleTest program with CTest, run through tests/support/exit_status.sh: CTest takes a case that
# printed GoogleTest's skip line as skipped whatever its exit status, so the wrapper names a
# non-zero one in the output, where scripts/test_summary.py counts the skip as a failure.
# quantorium_register_test_program(<target>) lists a program whose cases CTest runs otherwise.
# quantorium_write_test_programs() writes the list to <build>/test_programs.txt ("<target> <file>"
# lines); scripts/test fails a run where a listed program registered no test.

set(QUANTORIUM_TEST_EXIT_STATUS ${CMAKE_CURRENT_LIST_DIR}/../tests/support/exit_status.sh)
set_property(GLOBAL PROPERTY QUANTORIUM_TEST_PROGRAMS "")

function(quantorium_register_test_program target)
  set_property(GLOBAL APPEND PROPERTY QUANTORIUM_TEST_PROGRAMS ${target})
endfunction()

function(quantorium_discover_tests target)
  set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${QUANTORIUM_TEST_EXIT_STATUS})
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST ${ARGN})
  quantorium_register_test_program(${target})
endfunction()

function(quantorium_write_test_programs)
  get_property(programs GLOBAL PROPERTY QUANTORIUM_TEST_PROGRAMS)
  set(lines "")
  foreach(program IN LISTS programs)
    string(APPEND lines "${program} $<TARGET_FILE:${program}>\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/test_programs.txt CONTENT "${lines}")
endfunction()
