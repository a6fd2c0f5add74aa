# Fuzzing: a build folder configured with QX_BUILD_FUZZERS=ON (clang only) is
# a fuzz build. Everything it compiles is instrumented for libFuzzer's coverage
# and checked by AddressSanitizer and UndefinedBehaviorSanitizer, so that a
# fault in a library found through a fuzzer is reported where it happens.
# scripts/test.d/fuzz.sh configures, builds and runs such a folder.
if(QX_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT CMAKE_C_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "The fuzz targets need clang for C and C++ (-fsanitize=fuzzer)")
  endif()
  if(QX_SANITIZE OR QX_TSAN)
    message(FATAL_ERROR "A fuzz build brings its own sanitizers: leave QX_SANITIZE and QX_TSAN off")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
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
  add_executable(${name} ${ARG_SOURCES})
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
