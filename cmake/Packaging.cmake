# Installation layout and the Debian package.
#
# The programs find their language resources and their installation folder
# from their own path (/proc/self/exe, which resolves links): they live in a
# folder named qx_bin with the resources in its resources/ sub-folder, and the
# installation folder is qx_bin's parent. Links in sbin/ point there, so that
# the programs are on root's PATH. The folders the programs name themselves
# are absolute whatever the prefix: keysmith's store /var/lib/halyard/certs,
# telltale's default configuration /etc/telltale.conf and what that file names.
#
#   cmake --install build --prefix /usr            (DESTDIR=... to stage)
#   cd build && cpack                              (the .deb, prefix /usr)

# An absolute folder such as /opt/quorix is possible for cmake --install;
# lintian refuses /opt in a Debian package.
set(QX_INSTALL_FOLDER "lib/quorix" CACHE STRING
    "Installation folder below the prefix (or absolute); the programs go into its qx_bin/")
set(QX_PACKAGE_MAINTAINER "Quorix device software <devices@quorix.example>" CACHE STRING
    "Maintainer field of the Debian package")
set(QX_PROGRAM_FOLDER "${QX_INSTALL_FOLDER}/qx_bin")

# Folders created on the way get the usual mode whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(qx_packaging_source ${CMAKE_CURRENT_LIST_DIR}/../monitoragent)
cmake_path(NORMAL_PATH qx_packaging_source)
set(qx_packaging_build ${PROJECT_BINARY_DIR}/packaging)

# qx_install_program(<target>): the program into qx_bin/ and a link to it in
# sbin/ (relative when the installation folder is below the prefix).
function(qx_install_program target)
  install(TARGETS ${target} RUNTIME DESTINATION ${QX_PROGRAM_FOLDER})
  if(IS_ABSOLUTE "${QX_PROGRAM_FOLDER}")
    set(points_to "${QX_PROGRAM_FOLDER}/${target}")
  else()
    set(points_to "../${QX_PROGRAM_FOLDER}/${target}")
  endif()
  install(CODE "
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/sbin/${target}\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/sbin\")
    message(STATUS \"Installing: \${link} -> ${points_to}\")
    file(CREATE_LINK \"${points_to}\" \"\${link}\" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${link}\")
  ")
endfunction()

# halyard joins as soon as its target exists; nothing else has to change.
foreach(program telltale keysmith halyard)
  if(TARGET ${program})
    qx_install_program(${program})
  endif()
endforeach()

# Language resources: loaded with dlopen, not run, so not executable.
foreach(resource QXResource_en QXResource)
  if(TARGET ${resource})
    install(TARGETS ${resource} LIBRARY DESTINATION ${QX_PROGRAM_FOLDER}/resources
            PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()

# keysmith's certificate store: keysmith never creates it, and it holds the
# device CA's private key, so only root may enter it.
file(MAKE_DIRECTORY ${qx_packaging_build}/store/certs ${qx_packaging_build}/state/telltale
     ${qx_packaging_build}/log/telltale ${qx_packaging_build}/log/halyard)
install(DIRECTORY ${qx_packaging_build}/store/certs DESTINATION /var/lib/halyard
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# halyard runs as root and logs only into a folder of its own (never into a
# folder everyone can write to), so the installation makes it, root-only.
if(TARGET halyard)
  install(DIRECTORY ${qx_packaging_build}/log/halyard DESTINATION /var/log
          DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endif()

# Crash dumps hold the process's memory: they go to /var/crash/quorix, root
# only, where the file system hierarchy puts crash dumps. The programs write
# them into the installation folder's logfiles/, a link to it.
if(TARGET halyard)
  file(MAKE_DIRECTORY ${qx_packaging_build}/crash/quorix)
  install(DIRECTORY ${qx_packaging_build}/crash/quorix DESTINATION /var/crash
          DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  if(IS_ABSOLUTE "${QX_INSTALL_FOLDER}")
    set(qx_dump_link "${QX_INSTALL_FOLDER}/logfiles")
  else()
    set(qx_dump_link "\${CMAKE_INSTALL_PREFIX}/${QX_INSTALL_FOLDER}/logfiles")
  endif()
  install(CODE "
    set(link \"\$ENV{DESTDIR}${qx_dump_link}\")
    if(IS_DIRECTORY \"\${link}\" AND NOT IS_SYMLINK \"\${link}\")
      message(STATUS \"Keeping: \${link} (a folder; dumps go to /var/crash/quorix through a link there)\")
    else()
      message(STATUS \"Installing: \${link} -> /var/crash/quorix\")
      file(CREATE_LINK /var/crash/quorix \"\${link}\" SYMBOLIC)
      list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${link}\")
    endif()
  ")
endif()

if(TARGET telltale)
  # Sample configuration, the default sensors (the service seeds the sensors
  # file from it) and the folders the configuration names: the sensors file and
  # the agent's own certificate under /var/lib/telltale, the log under
  # /var/log/telltale.
  # An operator's edited file is never replaced by a later installation (the
  # package's conffiles get the same care from dpkg).
  foreach(pair "telltale.conf|/etc" "connector.conf|/etc/telltale" "sensors.default.json|/etc/telltale")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 name)
    list(GET pair 1 folder)
    install(CODE "
      set(target \"\$ENV{DESTDIR}${folder}/${name}\")
      if(EXISTS \"\${target}\")
        message(STATUS \"Keeping: \${target} (the sample is ${qx_packaging_source}/${name})\")
      else()
        # file(INSTALL) puts DESTDIR in front of the folder itself.
        file(INSTALL \"${qx_packaging_source}/${name}\" DESTINATION \"${folder}\"
             PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
      endif()
    ")
  endforeach()
  # The broker's side, as samples for Debian's mosquitto: it cannot read
  # keysmith's store, and broker.conf says how it gets its own copies.
  install(FILES ${qx_packaging_source}/broker.conf ${qx_packaging_source}/broker-devices.acl
                ${qx_packaging_source}/broker-provisioning.acl
          DESTINATION share/doc/${PROJECT_NAME}/examples PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  install(DIRECTORY ${qx_packaging_build}/state/telltale DESTINATION /var/lib
          DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  install(DIRECTORY ${qx_packaging_build}/log/telltale DESTINATION /var/log
          DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
  # The unit names the program by the prefix given at install time.
  install(CODE "
    set(QX_SBIN_DIR \"\${CMAKE_INSTALL_PREFIX}/sbin\")
    set(unit \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/telltale.service\")
    message(STATUS \"Installing: \${unit}\")
    configure_file(\"${qx_packaging_source}/telltale.service.in\" \"\${unit}\" @ONLY)
    file(CHMOD \"\${unit}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${unit}\")
  ")
endif()

# Debian's documentation files: the copyright notice, the changelog and the
# manual pages and the operator's guide (compressed without a time stamp, so
# the package is reproducible), and README.Debian with what the maintainer
# scripts do. They
# form the component "docs", which can be installed by itself (cmake --install
# ... --component docs) without the programs. halyard's licence notice names
# the copyright file, which says where the agreement's terms are.
find_program(QX_GZIP gzip REQUIRED)
set(qx_doc_folder share/doc/${PROJECT_NAME})
add_custom_command(OUTPUT ${qx_packaging_build}/changelog.gz
  COMMAND ${QX_GZIP} -9nc ${CMAKE_CURRENT_LIST_DIR}/packaging/changelog > ${qx_packaging_build}/changelog.gz
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/packaging/changelog VERBATIM)
# The operator's guide, the same text as doc/operating.md of the sources.
add_custom_command(OUTPUT ${qx_packaging_build}/operating.md.gz
  COMMAND ${QX_GZIP} -9nc ${PROJECT_SOURCE_DIR}/doc/operating.md > ${qx_packaging_build}/operating.md.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/operating.md VERBATIM)
set(qx_docs ${qx_packaging_build}/changelog.gz ${qx_packaging_build}/operating.md.gz)
# The manual pages of the programs, beside their sources.
set(qx_manual_pages)
foreach(pair "telltale|monitoragent" "keysmith|certtool" "halyard|configtool")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 program)
  list(GET pair 1 folder)
  set(page ${PROJECT_SOURCE_DIR}/${folder}/${program}.8)
  if(TARGET ${program} AND EXISTS ${page})
    add_custom_command(OUTPUT ${qx_packaging_build}/${program}.8.gz
      COMMAND ${QX_GZIP} -9nc ${page} > ${qx_packaging_build}/${program}.8.gz
      DEPENDS ${page} VERBATIM)
    list(APPEND qx_docs ${qx_packaging_build}/${program}.8.gz)
    list(APPEND qx_manual_pages ${qx_packaging_build}/${program}.8.gz)
  endif()
endforeach()
add_custom_target(qx_package_docs ALL DEPENDS ${qx_docs})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/packaging/copyright ${CMAKE_CURRENT_LIST_DIR}/packaging/README.Debian
              ${qx_packaging_build}/changelog.gz ${qx_packaging_build}/operating.md.gz
        DESTINATION ${qx_doc_folder} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT docs)
# Why the package differs from lintian's expectations where it does on purpose.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/packaging/lintian-overrides DESTINATION share/lintian/overrides
        RENAME ${PROJECT_NAME} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
if(qx_manual_pages)
  install(FILES ${qx_manual_pages} DESTINATION share/man/man8
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT docs)
endif()

# The package maintainer scripts and the list of configuration files that
# dpkg keeps when an operator has changed them.
configure_file(${CMAKE_CURRENT_LIST_DIR}/packaging/conffiles ${qx_packaging_build}/control/conffiles COPYONLY)
foreach(script postinst prerm postrm)
  file(COPY ${CMAKE_CURRENT_LIST_DIR}/packaging/${script} DESTINATION ${qx_packaging_build}/control
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "${QX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "device configuration tool, monitoring agent and certificate tool")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The summary above is the synopsis line; this is the extended description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The on-device software of the monitoring service: halyard, the
configuration tool that an administrator runs as root to accept the licence,
connect the device to a cloud account through the device service and switch
monitoring and two microservices; telltale, a daemon that samples CPU, memory,
disk, load, processes and plug-in scripts and pushes the values to an MQTT
broker with TLS client certificates; and keysmith, which creates and renews
the device CA and the certificates of the local broker and its clients.")
# Dependencies from the shared libraries the programs load (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The agent needs an MQTT broker, usually Debian's on the same device; one
# elsewhere will do, so it is no dependency.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "mosquitto")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${qx_packaging_build}/control/conffiles ${qx_packaging_build}/control/postinst
    ${qx_packaging_build}/control/prerm ${qx_packaging_build}/control/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
