# The service origins are compiled into the program; a key sent to a plain-HTTP origin would
# cross the network in clear text, so a build with one is refused before anything compiles.
# Included by the project, and run as a script (cmake -D... -P) by its own test.
foreach(setting PICTORA_ORIGIN PICTORA_GEMINI_ORIGIN)
  if(NOT "${${setting}}" MATCHES "^https://[^/]+$")
    message(FATAL_ERROR "${setting} must be an https:// origin without a path, not \"${${setting}}\"")
  endif()
endforeach()
