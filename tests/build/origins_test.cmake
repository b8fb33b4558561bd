# Runs the origin check of the build settings on a table of cases: plain HTTP (or anything
# but an https:// origin) must stop the configure step.
cmake_minimum_required(VERSION 3.25)
set(cases
  "https://velmora.example|https://generativelanguage.googleapis.com|ok"
  "https://127.0.0.1:8443|https://127.0.0.1:8443|ok"
  "http://velmora.example|https://generativelanguage.googleapis.com|refused"
  "https://velmora.example|http://generativelanguage.googleapis.com|refused"
  "HTTPS://velmora.example|https://g.example|refused"
  "https://velmora.example/shop|https://g.example|refused"
  "|https://g.example|refused")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 origin)
  list(GET parts 1 gemini)
  list(GET parts 2 expected)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" "-DPICTORA_ORIGIN=${origin}" "-DPICTORA_GEMINI_ORIGIN=${gemini}" -P "${CHECK}"
    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(rc EQUAL 0)
    set(got ok)
  else()
    set(got refused)
  endif()
  if(NOT got STREQUAL expected)
    message(FATAL_ERROR "origins '${origin}' and '${gemini}': ${got}, expected ${expected}")
  endif()
endforeach()
