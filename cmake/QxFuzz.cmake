# Fuzzing (clang only). Two kinds of build folder build the fuzzers:
# - The sanitizer build with QX_BUILD_FUZZERS=ON (CI's, scripts/test): its
#   static libraries, which the tests link, are instrumented for libFuzzer's
#   coverage as well, so that the fuzzers link the very same objects instead
#   of compiling the libraries a second time. The test programs themselves
#   are not instrumented; the libraries' coverage hooks cost the tests little
#   (the sanitizer runtime's hooks do nothing without libFuzzer).
# - A fuzz-only folder (QX_BUILD_FUZZERS=ON without QX_SANITIZE, as
#   scripts/test.d/fuzz.sh makes on its own): everything it compiles is
#   instrumented and checked by AddressSanitizer and UndefinedBehaviorSanitizer,
#   optimised, for long runs.
# Either way a fault in a library found through a fuzzer is reported where it
# happens.
if(QX_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT CMAKE_C_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "The fuzz targets need clang for C and C++ (-fsanitize=fuzzer)")
  endif()
  if(QX_TSAN)
    message(FATAL_ERROR "The fuzz targets need AddressSanitizer: leave QX_TSAN off")
  endif()
  if(QX_SANITIZE)
    add_compile_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,STATIC_LIBRARY>:-fsanitize=fuzzer-no-link>)
  else()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
  endif()
endif()

# qx_fuzzer(<name> SOURCES <files...> [LIBS <targets...>])
# One libFuzzer program. Its seed corpus is tests/fuzz/corpus/<name>/, which
# scripts/test.d/fuzz.sh copies before every run; inputs of faults once found
# stay there. Every fuzzer joins the target `fuzzers` and the list that
# fuzz.sh runs (fuzzers.txt in the build folder).
function(qx_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "qx_fuzzer(${name}): no SOURCES")
  endif()
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${name})
    message(FATAL_ERROR "qx_fuzzer(${name}): tests/fuzz/corpus/${name}/ with seed inputs is missing")
  endif()
  # Built by the target `fuzzers`, not by a plain build of the folder.
  add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${name})
  set_property(GLOBAL APPEND PROPERTY QX_FUZZERS ${name})
  get_property(all GLOBAL PROPERTY QX_FUZZERS)
  list(JOIN all "\n" text)
  file(WRITE ${PROJECT_BINARY_DIR}/fuzzers.txt "${text}\n")
endfunction()
