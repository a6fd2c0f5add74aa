# The monitoring agent: its classes as library `monitoragent` (the CMI C
# library in cmi/ is a target of its own) and the program `telltale`.
qx_library(monitoragent EXCLUDE_DIRS cmi DEPS foundation_files qxcmi PkgConfig::JSONC Threads::Threads ${CMAKE_DL_LIBS})
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  add_executable(telltale ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  target_link_libraries(telltale PRIVATE monitoragent)
  # Frame symbols in the backtrace that a fatal signal leaves in the log.
  target_link_options(telltale PRIVATE -rdynamic)
  # A resident daemon on small devices: with libstdc++ linked in, only the parts
  # it uses are loaded, which saves about 1.3 MiB of resident memory. Sanitizer
  # builds keep the shared library, whose allocation functions their runtimes
  # replace.
  if(NOT QX_SANITIZE AND NOT QX_TSAN)
    target_link_options(telltale PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endif()

# The program's own tests run the built telltale: build it with them. Deferred
# to the end of the configuration, when the test targets exist.
function(qx_agent_tests_need_program)
  if(TARGET monitoragent_daemon_test AND TARGET telltale)
    add_dependencies(monitoragent_daemon_test telltale)
  endif()
  if(TARGET monitoragent_endtoend_test AND TARGET telltale AND TARGET keysmith)
    add_dependencies(monitoragent_endtoend_test telltale keysmith)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qx_agent_tests_need_program)
