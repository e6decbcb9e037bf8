# Debian packages with CPack: veznet (the node, its unit), vezserver (the
# servers, one unit per role) and vezdesk once its target exists. Build them
# with scripts/package; man pages are made from the programs' --help texts.
include(GNUInstallDirs)
set(_pkg ${PROJECT_SOURCE_DIR}/packaging)
set(VEZ_UNIT_DIR "/lib/systemd/system" CACHE STRING "Where the packages put systemd units")
find_program(VEZ_HELP2MAN help2man)

# man page <name>.1.gz of a program target, from "<program> --help".
function(vez_man_page component target description)
  if(NOT VEZ_HELP2MAN)
    return()
  endif()
  install(CODE "
    execute_process(COMMAND sh ${_pkg}/man-page.sh $<TARGET_FILE:${target}> \"${description}\" ${VEZ_VERSION}
                            \$ENV{DESTDIR}/usr/share/man/man1/${target}.1.gz
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR \"the ${target} man page could not be made (help2man)\")
    endif()
    " COMPONENT ${component})
endfunction()

# copyright and changelog.gz of one package (the changelog compressed at
# configure time, reproducibly).
function(vez_package_docs component)
  install(FILES ${_pkg}/debian/copyright DESTINATION /usr/share/doc/${component} COMPONENT ${component})
  set(PKG ${component})
  set(VERSION ${VEZ_VERSION})
  set(dir ${CMAKE_BINARY_DIR}/packaging/${component})
  configure_file(${_pkg}/debian/changelog ${dir}/changelog @ONLY)
  execute_process(COMMAND gzip -9nc ${dir}/changelog OUTPUT_FILE ${dir}/changelog.gz)
  install(FILES ${dir}/changelog.gz DESTINATION /usr/share/doc/${component} COMPONENT ${component})
endfunction()

if(TARGET veznet)
  # veznet keeps its files beside the program, so the program lives in its
  # state directory and /usr/bin/veznet runs that copy.
  install(TARGETS veznet RUNTIME DESTINATION /var/lib/veznet COMPONENT veznet)
  install(PROGRAMS ${_pkg}/veznet-wrapper.sh DESTINATION /usr/bin RENAME veznet COMPONENT veznet)
  install(FILES ${_pkg}/systemd/veznet@.service DESTINATION ${VEZ_UNIT_DIR} COMPONENT veznet)
  vez_man_page(veznet veznet "node daemon and control tool of the virtual network")
  vez_package_docs(veznet)
endif()
if(TARGET vezserver)
  install(TARGETS vezserver RUNTIME DESTINATION /usr/bin COMPONENT vezserver)
  foreach(role config router all)
    install(FILES ${_pkg}/systemd/vezserver-${role}.service DESTINATION ${VEZ_UNIT_DIR} COMPONENT vezserver)
  endforeach()
  vez_man_page(vezserver vezserver "configuration, router and helper servers of the virtual network")
  vez_package_docs(vezserver)
endif()
if(TARGET vezdesk)
  # vezdesk runs the veznet beside it, with the polkit action's rights.
  install(TARGETS vezdesk RUNTIME DESTINATION /var/lib/veznet COMPONENT vezdesk)
  install(PROGRAMS ${_pkg}/vezdesk-wrapper.sh DESTINATION /usr/bin RENAME vezdesk COMPONENT vezdesk)
  install(FILES ${_pkg}/vezdesk/vezdesk.desktop DESTINATION /usr/share/applications COMPONENT vezdesk)
  install(FILES ${_pkg}/vezdesk/vezdesk.svg DESTINATION /usr/share/icons/hicolor/scalable/apps COMPONENT vezdesk)
  # polkit matches the action by the program's absolute path: the packaged one.
  file(READ ${PROJECT_SOURCE_DIR}/apps/vezdesk/vezdesk.policy.in _policy)
  string(REPLACE "@VEZDESK_VEZNET_PATH@" "/var/lib/veznet/veznet" _policy "${_policy}")
  if(_policy MATCHES "@[A-Za-z_]+@")
    message(FATAL_ERROR "vezdesk.policy.in has a placeholder the package does not fill: ${CMAKE_MATCH_0}")
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/packaging/vezdesk/vezline.veznet.policy "${_policy}")
  install(FILES ${CMAKE_BINARY_DIR}/packaging/vezdesk/vezline.veznet.policy DESTINATION /usr/share/polkit-1/actions
          COMPONENT vezdesk)
  vez_man_page(vezdesk vezdesk "desktop program of the virtual network")
  vez_package_docs(vezdesk)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_VERSION ${VEZ_VERSION})
set(CPACK_PACKAGE_VENDOR "veznet")
set(CPACK_PACKAGE_CONTACT "veznet maintainers <maintainers@veznet.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_VEZNET_PACKAGE_NAME veznet)
set(CPACK_DEBIAN_VEZNET_PACKAGE_DEPENDS "iproute2")
set(CPACK_DEBIAN_VEZNET_DESCRIPTION "peer-to-peer virtual network: node daemon
veznet joins this computer to a private virtual IPv4 network of the
computers that share its group name, over encrypted UDP: on the LAN,
directly through NATs, or relayed by router servers. Run one node per
group with systemctl enable --now veznet@GROUP.")
set(CPACK_DEBIAN_VEZNET_PACKAGE_CONTROL_EXTRA
    ${_pkg}/debian/veznet/postinst ${_pkg}/debian/veznet/prerm ${_pkg}/debian/veznet/postrm)
set(CPACK_DEBIAN_VEZNET_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_VEZSERVER_PACKAGE_NAME vezserver)
set(CPACK_DEBIAN_VEZSERVER_DESCRIPTION "peer-to-peer virtual network: servers
vezserver runs the configuration server that provisions the nodes and the
router servers that introduce peers, allocate virtual addresses and relay
traffic, each as a systemd unit (vezserver-config, vezserver-router,
vezserver-all).")
set(CPACK_DEBIAN_VEZSERVER_PACKAGE_CONTROL_EXTRA
    ${_pkg}/debian/vezserver/postinst ${_pkg}/debian/vezserver/prerm ${_pkg}/debian/vezserver/postrm)
set(CPACK_DEBIAN_VEZSERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_VEZDESK_PACKAGE_NAME vezdesk)
# The window loads WebKitGTK when it opens, so the automatic dependencies do not see it.
set(CPACK_DEBIAN_VEZDESK_PACKAGE_DEPENDS "veznet, libwebkit2gtk-4.1-0")
set(CPACK_DEBIAN_VEZDESK_DESCRIPTION "peer-to-peer virtual network: desktop program
vezdesk starts and stops the local veznet node, shows its state and
address, imports its parameter file and sends files to other desktops
of the virtual network.")
set(CPACK_COMPONENTS_ALL veznet vezserver)
if(TARGET vezdesk)
  list(APPEND CPACK_COMPONENTS_ALL vezdesk)
endif()
include(CPack)
