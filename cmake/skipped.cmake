# cmake -DLOG=<tree>/Testing/Temporary/LastTest.log -P skipped.cmake
#
# Prints each test that the last ctest run in the tree skipped, with the
# reason it gave to GTEST_SKIP(). ctest keeps the output of a test that
# did not fail to its log, so a skip would otherwise say only "Skipped".

cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS "${LOG}")
  message(FATAL_ERROR "No tests have run in this tree: ${LOG} is missing. Run its tests first.")
endif()
file(READ "${LOG}" log)

# GoogleTest writes "<file>:<line>: Skipped", the reason, then
# "[  SKIPPED ] <test> (<time>)". Found by string, not by list: its output
# is full of brackets and may hold semicolons.
set(report "")
set(count 0)
while(TRUE)
  string(FIND "${log}" ": Skipped\n" at)
  if(at EQUAL -1)
    break()
  endif()
  math(EXPR at "${at} + 10")
  string(SUBSTRING "${log}" ${at} -1 log)
  string(FIND "${log}" "[  SKIPPED ] " end)
  if(end EQUAL -1)
    break()
  endif()
  string(SUBSTRING "${log}" 0 ${end} reason)
  math(EXPR end "${end} + 13")
  string(SUBSTRING "${log}" ${end} -1 log)
  string(FIND "${log}" " (" nameend)
  string(SUBSTRING "${log}" 0 ${nameend} name)
  string(STRIP "${reason}" reason)
  if(reason STREQUAL "")
    set(reason "(no reason given)")
  endif()
  string(REPLACE "\n" "\n    " reason "${reason}")
  string(APPEND report "  ${name}\n    ${reason}\n")
  math(EXPR count "${count} + 1")
endwhile()

if(count EQUAL 0)
  message("No test skipped.")
else()
  message("Skipped: ${count}, each with its reason:\n${report}")
endif()
