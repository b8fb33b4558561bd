find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(Threads REQUIRED)
pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips-cpp>=8.14)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)

# ONNX Runtime comes from the npm registry into a cache outside the tree (scripts/setup).
# Same location rule as scripts/setup.
if(DEFINED ENV{PICTORA_CACHE})
  set(_pictora_cache "$ENV{PICTORA_CACHE}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(_pictora_cache "$ENV{XDG_CACHE_HOME}/pictora")
else()
  set(_pictora_cache "$ENV{HOME}/.cache/pictora")
endif()
set(PICTORA_ORT_DIR "${_pictora_cache}/onnxruntime-1.31.1" CACHE PATH "ONNX Runtime (include/ and lib/)")
find_path(ORT_INCLUDE_DIR onnxruntime_cxx_api.h PATHS "${PICTORA_ORT_DIR}/include" NO_DEFAULT_PATH REQUIRED)
find_library(ORT_LIBRARY NAMES onnxruntime PATHS "${PICTORA_ORT_DIR}/lib" NO_DEFAULT_PATH REQUIRED)
add_library(onnxruntime::onnxruntime SHARED IMPORTED)
set_target_properties(onnxruntime::onnxruntime PROPERTIES
  IMPORTED_LOCATION "${ORT_LIBRARY}"
  IMPORTED_NO_SONAME FALSE
  INTERFACE_INCLUDE_DIRECTORIES "${ORT_INCLUDE_DIR}")
find_package(SQLite3 REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
if(NOT WIN32)
  pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
endif()
