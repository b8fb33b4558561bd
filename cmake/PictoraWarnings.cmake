# One interface target that every Pictora target links, so flags stay in one place.
add_library(pictora_options INTERFACE)
add_library(pictora::options ALIAS pictora_options)
target_compile_options(pictora_options INTERFACE
  -Wall -Wextra -Wold-style-cast -Wnon-virtual-dtor
  $<$<BOOL:${PICTORA_WERROR}>:-Werror>
  # MinGW's GCC 12 warns falsely about overlapping copies inside std::string when optimising.
  $<$<PLATFORM_ID:Windows>:-Wno-restrict>)
target_include_directories(pictora_options INTERFACE
  "${CMAKE_SOURCE_DIR}/src" "${CMAKE_BINARY_DIR}/generated")
if(PICTORA_SANITIZE)
  target_compile_options(pictora_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  target_link_options(pictora_options INTERFACE -fsanitize=address,undefined)
endif()
if(PICTORA_FUZZ)
  # Everything the harnesses reach is instrumented for libFuzzer's coverage and the sanitizers;
  # only the harnesses link libFuzzer's main.
  target_compile_options(pictora_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
    -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(pictora_options INTERFACE -fsanitize=address,undefined)
endif()
# Debian's hardening, as dpkg-buildflags gives it with immediate binding, for every optimised
# build: the programs a seller runs are built so. Debug, sanitizer and fuzzing builds leave it
# out (fortification needs optimisation and gets in the sanitizers' way).
if(NOT PICTORA_SANITIZE AND NOT PICTORA_FUZZ)
  target_compile_options(pictora_options INTERFACE
    $<$<NOT:$<CONFIG:Debug>>:-fstack-protector-strong -Wformat -Werror=format-security>)
  target_compile_definitions(pictora_options INTERFACE $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  if(WIN32)
    # The PE forms: relocatable at a random address, data never executable. MinGW's stack
    # protector and fortified calls live in libssp, which the driver links when told.
    target_link_options(pictora_options INTERFACE
      $<$<NOT:$<CONFIG:Debug>>:-fstack-protector-strong LINKER:--dynamicbase LINKER:--nxcompat LINKER:--high-entropy-va>)
  else()
    target_link_options(pictora_options INTERFACE $<$<NOT:$<CONFIG:Debug>>:LINKER:-z,relro LINKER:-z,now>)
  endif()
endif()
