# SPDX-License-Identifier: MIT
# Installation layout; debian/ packs it (scripts/package.sh) as
#   qztajzsz-common  the libraries without a GUI (private folder: data, gateway, server) and qzbm
#   qztajzsz-client  qzshell and qzlocald beside it (its embedded database), the Qt Widgets
#                    layers (platform, host, framework, settings), the module, its sibling
#                    modules, the desktop entry and icon
#   qztajzsz-server  qzserverd, its systemd unit, /etc/qzserverd/qzserverd.ini, /etc/default/
#                    qzserverd, the logrotate file; debian/ adds the system user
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
foreach(lib qzdata qzgateway qzplatform qzhost qzserver qzframework qzsettings qzTAJZSZ qzCommon qzSkin)
  set_target_properties(${lib} PROPERTIES INSTALL_RPATH "$ORIGIN")
endforeach()
if(TARGET qzshellcore)
  target_compile_definitions(qzshellcore PRIVATE QZ_INSTALLED_MODULE_DIR="${qz_bin_to_private}")
endif()

foreach(lib qzdata qzgateway qzserver qzplatform qzhost)
  install(TARGETS ${lib} LIBRARY DESTINATION ${QZ_PRIVATE_LIBDIR})
endforeach()
if(TARGET qzbm)
  install(TARGETS qzbm RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

if(TARGET qzshell)
  install(TARGETS qzshell RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(QZ_EMBEDDED_SERVER)
    # The shell starts it from its own folder.
    install(TARGETS qzlocald RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  foreach(lib qzframework qzsettings qzTAJZSZ qzCommon qzSkin)
    install(TARGETS ${lib} LIBRARY DESTINATION ${QZ_PRIVATE_LIBDIR})
  endforeach()
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/qztajzsz.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/qztajzsz.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps)
endif()

if(TARGET qzserverd)
  install(TARGETS qzserverd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Debian 12's places whatever the prefix: the unit under /lib, the configuration under /etc.
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/qzserverd.service DESTINATION /lib/systemd/system)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/qzserverd.ini DESTINATION /etc/qzserverd)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/qzserverd.default DESTINATION /etc/default RENAME qzserverd)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/qzserverd.logrotate DESTINATION /etc/logrotate.d RENAME qztajzsz-server)
  install(FILES ${CMAKE_SOURCE_DIR}/docs/shared-install.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/qztajzsz-server)
endif()
