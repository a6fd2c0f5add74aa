# The monitoring agent: its classes as library `monitoragent` (the CMI C
# library in cmi/ is a target of its own) and the program `telltale`.
option(QX_STATIC_LIBSTDCXX "Link libstdc++ and libgcc into telltale (smaller resident memory, no distribution updates)" OFF)
qx_library(monitoragent UNITY EXCLUDE_DIRS cmi
  DEPS foundation_files qxcmi PkgConfig::JSONC Threads::Threads ${CMAKE_DL_LIBS})
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  add_executable(telltale ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  target_link_libraries(telltale PRIVATE monitoragent)
  # Frame symbols in the backtrace that a fatal signal leaves in the log.
  target_link_options(telltale PRIVATE -rdynamic)
  # Linking libstdc++ in saves resident memory on small devices (only the parts
  # the daemon uses are loaded: about 1.3 MiB, VmRSS 8.3 instead of 9.6 MB with
  # the demo's sensors), but a copy inside the program no longer gets the
  # distribution's security updates: off by default, and for packages.
  # Sanitizer builds keep the shared library, whose allocation functions their
  # runtimes replace.
  if(QX_STATIC_LIBSTDCXX AND NOT QX_SANITIZE AND NOT QX_TSAN)
    target_link_options(telltale PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endif()

