# qx_library(<target> [UNITY] [FOLDER_BATCHES] [DEPS <targets...>]
#            [EXCLUDE_DIRS <subfolders...>] [ALONE <files...>])
# One static library per folder: every .cpp/.c below the calling folder, except
# files named main.cpp, which belong to the programs, and sub-folders that are
# libraries of their own.
# UNITY compiles the sources in batches of QX_UNITY_BATCH files, one compiler
# run per batch (QX_UNITY_BUILD, on by default): the libraries' sources include
# the same large headers (Boost, the foundation), which then are parsed once a
# batch instead of once a file. Names local to a file must then be unique
# within its library. ALONE names files (relative to the folder) that compile
# on their own even so: a class whose name is also a namespace that the
# batch's other files use unqualified cannot share a batch with them.
# FOLDER_BATCHES keeps the files of each sub-folder in batches of their own:
# a program takes a batch whole from the static library, with every shared
# library the batch calls, so a library whose programs use only some of its
# sub-folders (the foundation) must not mix them.
function(qx_library target)
  cmake_parse_arguments(ARG "UNITY;FOLDER_BATCHES" "" "DEPS;EXCLUDE_DIRS;ALONE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  foreach(dir IN LISTS ARG_EXCLUDE_DIRS)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${dir}/")
  endforeach()
  add_library(${target} STATIC ${sources})
  if(ARG_UNITY AND QX_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QX_UNITY_BATCH})
    foreach(file IN LISTS ARG_ALONE)
      set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/${file} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endforeach()
    if(ARG_FOLDER_BATCHES)
      # Sources without a group compile on their own in this mode, as the
      # ALONE files must.
      set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
      list(TRANSFORM ARG_ALONE PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE alone)
      set(counts)
      foreach(source IN LISTS sources)
        if(source IN_LIST alone)
          continue()
        endif()
        file(RELATIVE_PATH relative ${CMAKE_CURRENT_SOURCE_DIR} ${source})
        string(REGEX REPLACE "/.*" "" folder "${relative}")
        string(MAKE_C_IDENTIFIER "${folder}" folder)
        if(NOT DEFINED count_${folder})
          set(count_${folder} 0)
        endif()
        math(EXPR batch "${count_${folder}} / ${QX_UNITY_BATCH}")
        math(EXPR count_${folder} "${count_${folder}} + 1")
        set_source_files_properties(${source} PROPERTIES UNITY_GROUP ${folder}_${batch})
      endforeach()
    endif()
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
endfunction()

# qx_tests(<prefix> [LIBS <targets...>] [LABELS <label>]
#          [FILE_LABELS <glob> <label> [<glob> <label>...]] [SLOW <glob>...]
#          [ALONE <glob>...])
# The *_test.cpp files of the calling folder become few test programs: the
# files that share a label and a time-out are linked into one program,
# <prefix>_tests (no label), <prefix>_<label>_tests, and with "_slow" before
# "_tests" for the SLOW ones. Their sources are compiled in batches of
# QX_TEST_UNITY_BATCH files (QX_UNITY_BUILD), so that the large headers every
# test includes (GoogleTest, Boost, the foundation) are parsed once a batch.
# Each test case is still a ctest test of its own, run in a process of its
# own, found when ctest starts rather than during the build. Every name a test
# file defines at file level (in an anonymous namespace, a `static` function,
# a class) must therefore be unique within its folder, whose files share
# programs and batches (scripts/test.d/test-names.sh checks that).
# ALONE names files that keep a program of their own, <prefix>_<file>: a file
# that installs a global test environment, which would otherwise run around
# every test of its neighbours. Sub-folders with tests of their own are added
# by qx_add_subfolders() in the folder's CMakeLists.txt.
# LABELS gives every test of the folder a ctest label; FILE_LABELS gives one to
# the tests of the files that match a glob (relative to the folder), e.g.
# FILE_LABELS "Threads*_test.cpp" tsan. A file carries at most one label. A
# build folder then builds just the labelled programs with
# `cmake --build <dir> --target qx_label_<label>` and runs them with
# `ctest -L <label>` (scripts/test.d/tsan.sh does so for the label tsan).
# SLOW names the files whose tests run a program many times over: on a loaded
# two-core machine they need far more than the usual time-out, so theirs is
# 900 s.
# qx_test_program(<var> <prefix> <file>) gives the program that a test file
# (its name without .cpp) went into, for dependencies and definitions.
function(qx_tests prefix)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS;FILE_LABELS;SLOW;ALONE" ${ARGN})
  list(LENGTH ARG_FILE_LABELS pairs)
  math(EXPR odd "${pairs} % 2")
  if(odd)
    message(FATAL_ERROR "qx_tests(${prefix}): FILE_LABELS takes <glob> <label> pairs")
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  set(programs)
  foreach(source IN LISTS tests)
    get_filename_component(name ${source} NAME_WE)
    get_filename_component(file ${source} NAME)
    set(labels ${ARG_LABELS})
    set(i 0)
    while(i LESS pairs)
      list(GET ARG_FILE_LABELS ${i} glob)
      math(EXPR i "${i} + 1")
      list(GET ARG_FILE_LABELS ${i} label)
      math(EXPR i "${i} + 1")
      _qx_file_matches(matches ${file} ${glob})
      if(matches)
        list(APPEND labels ${label})
      endif()
    endwhile()
    list(REMOVE_DUPLICATES labels)
    list(LENGTH labels count)
    if(count GREATER 1)
      message(FATAL_ERROR "qx_tests(${prefix}): ${file} would get more than one label (${labels})")
    endif()
    _qx_file_matches(slow ${file} ${ARG_SLOW})
    _qx_file_matches(alone ${file} ${ARG_ALONE})
    if(alone)
      set(exe ${prefix}_${name})
    else()
      set(exe ${prefix})
      if(labels)
        string(APPEND exe _${labels})
      endif()
      if(slow)
        string(APPEND exe _slow)
      endif()
      string(APPEND exe _tests)
    endif()
    if(NOT exe IN_LIST programs)
      list(APPEND programs ${exe})
      set(${exe}_labels ${labels})
      set(${exe}_slow ${slow})
      set(${exe}_sources)
    endif()
    list(APPEND ${exe}_sources ${source})
    set_property(GLOBAL PROPERTY QX_TEST_PROGRAM_${prefix}_${name} ${exe})
  endforeach()

  foreach(exe IN LISTS programs)
    add_executable(${exe} ${${exe}_sources})
    if(QX_UNITY_BUILD)
      set_target_properties(${exe} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QX_TEST_UNITY_BATCH})
      # A fixture in an anonymous namespace is the base of its TEST_F classes,
      # which GCC flags once the file is included by a batch rather than
      # compiled as the main file: the batch is still one unit, so it is sound.
      target_compile_options(${exe} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    endif()
    target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${exe} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${exe} PRIVATE
      QX_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QX_BINARY_DIR="${PROJECT_BINARY_DIR}")
    # Each variable in a property of its own: gtest_discover_tests splits a
    # list value into separate arguments, which would drop every property
    # after the first entry.
    set(properties ENVIRONMENT "QX_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
                   ENVIRONMENT_MODIFICATION "QX_BINARY_DIR=set:${PROJECT_BINARY_DIR}")
    if(${exe}_slow)
      list(APPEND properties TIMEOUT 900)
    endif()
    if(${exe}_labels)
      qx_label_target(${${exe}_labels} ${exe})
      list(APPEND properties LABELS ${${exe}_labels})
    endif()
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  endforeach()
endfunction()

# Whether <file> of the calling folder matches one of the globs.
function(_qx_file_matches var file)
  set(${var} OFF PARENT_SCOPE)
  foreach(glob IN LISTS ARGN)
    file(GLOB matched RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${glob})
    if(file IN_LIST matched)
      set(${var} ON PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

function(qx_test_program var prefix file)
  get_property(exe GLOBAL PROPERTY QX_TEST_PROGRAM_${prefix}_${file})
  if(NOT exe)
    message(FATAL_ERROR "qx_test_program: no test file ${file} under the prefix ${prefix}")
  endif()
  set(${var} ${exe} PARENT_SCOPE)
endfunction()

# qx_test_needs(<prefix> <file>... DEPENDS <targets>... [DEFINITIONS <definitions>...])
# The programs of the named test files are built after <targets> (a language
# file, a program the tests run) and compile with <definitions>.
function(qx_test_needs prefix)
  cmake_parse_arguments(ARG "" "" "DEPENDS;DEFINITIONS" ${ARGN})
  set(done)
  foreach(file IN LISTS ARG_UNPARSED_ARGUMENTS)
    qx_test_program(exe ${prefix} ${file})
    if(exe IN_LIST done)
      continue()
    endif()
    list(APPEND done ${exe})
    if(ARG_DEPENDS)
      add_dependencies(${exe} ${ARG_DEPENDS})
    endif()
    if(ARG_DEFINITIONS)
      target_compile_definitions(${exe} PRIVATE ${ARG_DEFINITIONS})
    endif()
  endforeach()
endfunction()

# qx_label_target(<label> <target>)
# Makes <target> a part of the custom target qx_label_<label>, which builds
# every program whose tests carry that label.
function(qx_label_target label target)
  if(NOT TARGET qx_label_${label})
    add_custom_target(qx_label_${label})
  endif()
  add_dependencies(qx_label_${label} ${target})
endfunction()

# Adds every sub-folder of the calling folder that has a CMakeLists.txt.
function(qx_add_subfolders)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
