# Installation layout and the Debian package (cpack -G DEB in the build tree).
# One package, sorel-gateway, holds both editions: they share the state folder
# and the configuration file, and the integrator enables one of the units.

include(GNUInstallDirs)
set(SOREL_PKG_DIR ${CMAKE_SOURCE_DIR}/packaging)
# Debian 12 keeps system units under /lib.
set(SOREL_UNIT_DIR "/lib/systemd/system" CACHE PATH "Where the systemd units are installed")

install(TARGETS SorelMarlo SorelPellin RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(FILES ${SOREL_PKG_DIR}/systemd/sorel-marlo.service ${SOREL_PKG_DIR}/systemd/sorel-pellin.service
        DESTINATION ${SOREL_UNIT_DIR})
# It holds the passwords of the hub, the database and the cloud: root and
# its group only (the daemon warns at start when every user may read it).
install(FILES ${SOREL_PKG_DIR}/mq_config.json DESTINATION /etc/sorel-gateway
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
# Copied to the state folder by the package's postinst when absent.
install(FILES ${SOREL_PKG_DIR}/nv_hwconnectstate.json DESTINATION ${CMAKE_INSTALL_DATADIR}/sorel-gateway)

# Manual pages and documents, compressed as Debian wants them.
set(SOREL_DOC_OUT ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${SOREL_DOC_OUT})
set(SOREL_GZ_OUTPUTS)
foreach(pair "SorelMarlo.8:${SOREL_PKG_DIR}/SorelMarlo.8" "SorelPellin.8:${SOREL_PKG_DIR}/SorelPellin.8"
             "README.md:${CMAKE_SOURCE_DIR}/README.md" "settings.md:${CMAKE_SOURCE_DIR}/docs/settings.md"
             "operations.md:${CMAKE_SOURCE_DIR}/docs/operations.md"
             "cloud-interface.md:${CMAKE_SOURCE_DIR}/docs/cloud-interface.md"
             "changelog.Debian:${SOREL_PKG_DIR}/debian/changelog")
  string(REPLACE ":" ";" parts ${pair})
  list(GET parts 0 name)
  list(GET parts 1 src)
  add_custom_command(OUTPUT ${SOREL_DOC_OUT}/${name}.gz
    COMMAND gzip -9n -c ${src} > ${SOREL_DOC_OUT}/${name}.gz
    DEPENDS ${src} VERBATIM)
  list(APPEND SOREL_GZ_OUTPUTS ${SOREL_DOC_OUT}/${name}.gz)
endforeach()
add_custom_target(sorel_docs ALL DEPENDS ${SOREL_GZ_OUTPUTS})
install(FILES ${SOREL_DOC_OUT}/SorelMarlo.8.gz ${SOREL_DOC_OUT}/SorelPellin.8.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${SOREL_PKG_DIR}/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME sorel-gateway)
install(FILES ${SOREL_DOC_OUT}/README.md.gz ${SOREL_DOC_OUT}/settings.md.gz ${SOREL_DOC_OUT}/operations.md.gz
        ${SOREL_DOC_OUT}/cloud-interface.md.gz ${SOREL_DOC_OUT}/changelog.Debian.gz
        ${SOREL_PKG_DIR}/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/sorel-gateway)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sorel-gateway)
set(CPACK_PACKAGE_VERSION ${SOREL_MARLO_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "Sorel gateway developers <gateway@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "home gateway bridge from the local hub to the cloud over MQTT")
set(CPACK_PACKAGE_DESCRIPTION "SorelMarlo (main edition) and SorelPellin (alternate edition) keep a
logged-in connection to the local Zigbee hub and its database, mirror the
hub's device inventory to a cloud platform over MQTT and carry out the
cloud's commands. Both run as systemd services with readiness and watchdog
reports; enable one of sorel-marlo.service and sorel-pellin.service.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies come from dpkg-shlibdeps; ping is run by the
# alternate edition's internet check.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "iputils-ping")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${SOREL_PKG_DIR}/debian/conffiles ${SOREL_PKG_DIR}/debian/postinst
    ${SOREL_PKG_DIR}/debian/prerm ${SOREL_PKG_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PROJECT_CONFIG_FILE ${SOREL_PKG_DIR}/CPackChecks.cmake)
include(CPack)
