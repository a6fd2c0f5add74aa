# qx_library(<target> [UNITY] [DEPS <targets...>] [EXCLUDE_DIRS <subfolders...>]
#            [ALONE <files...>])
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
function(qx_library target)
  cmake_parse_arguments(ARG "UNITY" "" "DEPS;EXCLUDE_DIRS;ALONE" ${ARGN})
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
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
endfunction()

# qx_tests(<prefix> [LIBS <targets...>] [LABELS <label>]
#          [FILE_LABELS <glob> <label> [<glob> <label>...]] [SLOW <glob>...])
# One test program per *_test.cpp in the calling folder, so that a folder's
# tests build and fail independently of each other. Sub-folders with tests of
# their own are added by qx_add_subfolders() in the folder's CMakeLists.txt.
# LABELS gives every test of the folder a ctest label; FILE_LABELS gives one to
# the tests of the files that match a glob (relative to the folder), e.g.
# FILE_LABELS "Threads*_test.cpp" tsan. A test program carries at most one
# label. A build folder then builds just the labelled programs with
# `cmake --build <dir> --target qx_label_<label>` and runs them with
# `ctest -L <label>` (scripts/test.d/tsan.sh does so for the label tsan).
# SLOW names the files whose tests run a program many times over: on a loaded
# two-core machine they need far more than the usual time-out, so theirs is
# 900 s.
function(qx_tests prefix)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS;FILE_LABELS;SLOW" ${ARGN})
  list(LENGTH ARG_FILE_LABELS pairs)
  math(EXPR odd "${pairs} % 2")
  if(odd)
    message(FATAL_ERROR "qx_tests(${prefix}): FILE_LABELS takes <glob> <label> pairs")
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(source IN LISTS tests)
    get_filename_component(name ${source} NAME_WE)
    get_filename_component(file ${source} NAME)
    set(exe ${prefix}_${name})
    add_executable(${exe} ${source})
    target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${exe} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${exe} PRIVATE
      QX_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QX_BINARY_DIR="${PROJECT_BINARY_DIR}")
    set(labels ${ARG_LABELS})
    set(i 0)
    while(i LESS pairs)
      list(GET ARG_FILE_LABELS ${i} glob)
      math(EXPR i "${i} + 1")
      list(GET ARG_FILE_LABELS ${i} label)
      math(EXPR i "${i} + 1")
      file(GLOB matched RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${glob})
      if(file IN_LIST matched)
        list(APPEND labels ${label})
      endif()
    endwhile()
    list(REMOVE_DUPLICATES labels)
    # Each variable in a property of its own: gtest_discover_tests splits a
    # list value into separate arguments, which would drop every property
    # after the first entry.
    set(properties ENVIRONMENT "QX_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
                   ENVIRONMENT_MODIFICATION "QX_BINARY_DIR=set:${PROJECT_BINARY_DIR}")
    foreach(glob IN LISTS ARG_SLOW)
      file(GLOB matched RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${glob})
      if(file IN_LIST matched)
        list(APPEND properties TIMEOUT 900)
        break()
      endif()
    endforeach()
    if(labels)
      list(LENGTH labels count)
      if(count GREATER 1)
        message(FATAL_ERROR "qx_tests(${prefix}): ${file} would get more than one label (${labels})")
      endif()
      qx_label_target(${labels} ${exe})
      list(APPEND properties LABELS ${labels})
    endif()
    gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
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
