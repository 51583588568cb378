# Installation layout and Debian packages (cpack -G DEB, see scripts/package.sh):
#   qztajzsz-common  the libraries both sides use (private folder: data, platform, host, server)
#                    and qzbm
#   qztajzsz-client  qzshell and qzlocald beside it (its embedded database), the module with
#                    the framework and settings libraries it is made of, its sibling modules,
#                    the desktop entry and icon
#   qztajzsz-server  qzserverd, its systemd unit, /etc/qzserverd/qzserverd.ini, the system user
# Programs find the libraries through their RUNPATH ($ORIGIN/...), never LD_LIBRARY_PATH; the
# shell finds the module in the private folder (QZ_INSTALLED_MODULE_DIR, relative to itself).

include(GNUInstallDirs)
# The private folder under Debian's multiarch one whatever the prefix (GNUInstallDirs drops the
# triplet unless the prefix is /usr), so that the build tree's own packages (the tests') and
# scripts/package.sh's lay the files out alike.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(QZ_PRIVATE_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}/qztajzsz")
else()
  set(QZ_PRIVATE_LIBDIR "${CMAKE_INSTALL_LIBDIR}/qztajzsz")
endif()
file(RELATIVE_PATH qz_bin_to_private "/usr/${CMAKE_INSTALL_BINDIR}" "/usr/${QZ_PRIVATE_LIBDIR}")

foreach(exe qzshell qzlocald qzbm qzserverd)
  if(TARGET ${exe})
    set_target_properties(${exe} PROPERTIES INSTALL_RPATH "$ORIGIN/${qz_bin_to_private}")
  endif()
endforeach()
foreach(lib qzdata qzplatform qzhost qzserver qzframework qzsettings qzTAJZSZ qzCommon qzSkin)
  set_target_properties(${lib} PROPERTIES INSTALL_RPATH "$ORIGIN")
endforeach()
if(TARGET qzshellcore)
  target_compile_definitions(qzshellcore PRIVATE QZ_INSTALLED_MODULE_DIR="${qz_bin_to_private}")
endif()

foreach(lib qzdata qzplatform qzhost qzserver)
  install(TARGETS ${lib} LIBRARY DESTINATION ${QZ_PRIVATE_LIBDIR} COMPONENT common)
endforeach()
if(TARGET qzbm)
  install(TARGETS qzbm RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT common)
endif()

if(TARGET qzshell)
  install(TARGETS qzshell RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client)
  if(QZ_EMBEDDED_SERVER)
    # The shell starts it from its own folder.
    install(TARGETS qzlocald RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client)
  endif()
  foreach(lib qzframework qzsettings qzTAJZSZ qzCommon qzSkin)
    install(TARGETS ${lib} LIBRARY DESTINATION ${QZ_PRIVATE_LIBDIR} COMPONENT client)
  endforeach()
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/qztajzsz.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
          COMPONENT client)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/qztajzsz.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps
          COMPONENT client)
endif()

if(TARGET qzserverd)
  install(TARGETS qzserverd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/qzserverd.service DESTINATION lib/systemd/system COMPONENT server)
  # /etc whatever the prefix: the unit reads its configuration there.
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/qzserverd.ini DESTINATION /etc/qzserverd
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT server)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/shared-install.md
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/qztajzsz-server COMPONENT server)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qztajzsz)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "qzTAJZSZ")
set(CPACK_PACKAGE_CONTACT "qzTAJZSZ maintainers <qztajzsz@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Without the build's debug information: a third of the size.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL common client server)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies from the libraries the programs link, as Debian names them (dpkg-shlibdeps);
# the libraries of qztajzsz-common are found in the build's own output.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)

set(qz_same_version "${PROJECT_VERSION}")
set(CPACK_DEBIAN_COMMON_PACKAGE_NAME qztajzsz-common)
set(CPACK_COMPONENT_COMMON_DESCRIPTION "qzTAJZSZ fund accounting: shared libraries and the qzbm command
 The business methods, the host's component library and the platform layer, and qzbm, which sets
 up, administers, backs up and restores a database.")
# Loaded by name at run time, so no linker dependency shows them.
set(CPACK_DEBIAN_COMMON_PACKAGE_DEPENDS "libqt6sql6-sqlite, libqt6sql6-psql")

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME qztajzsz-client)
set(CPACK_COMPONENT_CLIENT_DESCRIPTION "qzTAJZSZ fund accounting: the desktop shell and the TA carry-over days module
 The shell (qzshell) in the desktop menu with its local database service (qzlocald), the module
 qzTAJZSZ and its sibling modules.")
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS "qztajzsz-common (= ${qz_same_version})")
set(CPACK_DEBIAN_CLIENT_PACKAGE_RECOMMENDS "fonts-noto-cjk, qt6-translations-l10n")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME qztajzsz-server)
set(CPACK_COMPONENT_SERVER_DESCRIPTION "qzTAJZSZ fund accounting: the application server
 qzserverd serves the business methods over HTTPS to shells and qzbm on other machines, as a
 hardened systemd service running as its own user, with /healthz and /metrics.")
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "qztajzsz-common (= ${qz_same_version}), adduser")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/server/conffiles
    ${CMAKE_SOURCE_DIR}/packaging/debian/server/postinst
    ${CMAKE_SOURCE_DIR}/packaging/debian/server/prerm
    ${CMAKE_SOURCE_DIR}/packaging/debian/server/postrm)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
