# Adds one example case to a copy of the case file as docs/adding-a-case.md says: one
# function and one table row. The project's own tests run against suites built so, to show that
# a new case needs no change to them (only whole-run goldens change).
#   cmake -DSOURCE=tests/handoff_integration.cpp -DOUTPUT=copy.cpp -P extra_case.cmake
cmake_minimum_required(VERSION 3.20)

set(function [==[
void example_list_in_an_empty_home_exits_0() {
  platform::temp_dir home = fixtures::setup_home();
  run_texts run = run_list(home.path());
  check_eq(run.code, 0, "vesk list in an empty home must exit 0; stderr=" + excerpt(run.err));
}

]==])
set(row "    VESK_CASE(example_list_in_an_empty_home_exits_0),\n")

file(READ "${SOURCE}" text)
# Each piece goes before the marker comment the case file holds for it: the function at the end
# of the cases, its row where its name sorts in the table.
foreach(piece IN ITEMS function row)
  if(piece STREQUAL "function")
    set(marker "// (cmake/extra_case.cmake adds an example case's function here.)\n")
  else()
    set(marker "    // (cmake/extra_case.cmake adds the example case's entry here, where its name sorts.)\n")
  endif()
  string(FIND "${text}" "${marker}" at)
  string(FIND "${text}" "${marker}" last REVERSE)
  if(at EQUAL -1 OR NOT at EQUAL last)
    message(FATAL_ERROR "${SOURCE} does not hold this marker once, where the example case goes: ${marker}")
  endif()
  string(REPLACE "${marker}" "${${piece}}${marker}" text "${text}")
endforeach()
file(WRITE "${OUTPUT}" "${text}")
