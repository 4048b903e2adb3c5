# Installation (`cmake --install`) and the Debian package (`cpack -G DEB`, scripts/package):
# the agent, its systemd unit and its environment file.
include(GNUInstallDirs)

install(TARGETS larkspire-agent RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (the package's) also drops the compilers' version notes, as Debian's
# own packages do.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/larkspire-agent\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
")

# The manual page (source: packaging/larkspire-agent.8.scd) and the changelog
# (packaging/debian/changelog, one entry per release) are built with the agent, so that every
# tree holding the agent can be installed and packaged; both are dated by the release.
find_program(LARKSPIRE_SCDOC scdoc REQUIRED)
find_program(LARKSPIRE_GZIP gzip REQUIRED)
find_program(LARKSPIRE_PARSECHANGELOG dpkg-parsechangelog REQUIRED)
set(LARKSPIRE_CHANGELOG ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${LARKSPIRE_CHANGELOG})
foreach(field Version Timestamp)
  execute_process(COMMAND ${LARKSPIRE_PARSECHANGELOG} -l ${LARKSPIRE_CHANGELOG} -S ${field}
                  OUTPUT_VARIABLE LARKSPIRE_CHANGELOG_${field} OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
if(NOT LARKSPIRE_CHANGELOG_Version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/debian/changelog: the newest entry is "
                      "${LARKSPIRE_CHANGELOG_Version}, the project is ${PROJECT_VERSION}")
endif()
set(LARKSPIRE_DOCUMENTS_DIR ${CMAKE_CURRENT_BINARY_DIR}/packaging/documents)
add_custom_command(
  OUTPUT ${LARKSPIRE_DOCUMENTS_DIR}/larkspire-agent.8.gz ${LARKSPIRE_DOCUMENTS_DIR}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -DSCDOC=${LARKSPIRE_SCDOC} -DGZIP=${LARKSPIRE_GZIP}
          -DRELEASE_TIMESTAMP=${LARKSPIRE_CHANGELOG_Timestamp}
          -DSOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR} -DOUTPUT_DIR=${LARKSPIRE_DOCUMENTS_DIR}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/packaging/documents.cmake
  DEPENDS packaging/larkspire-agent.8.scd ${LARKSPIRE_CHANGELOG} packaging/documents.cmake
  VERBATIM)
add_custom_target(larkspire-documents ALL DEPENDS ${LARKSPIRE_DOCUMENTS_DIR}/larkspire-agent.8.gz
                  ${LARKSPIRE_DOCUMENTS_DIR}/changelog.gz)
add_dependencies(larkspire-agent larkspire-documents)
# Installing (and so cpack) takes what is built and builds nothing more: the package holds the
# agent and its documents, not the backend or the tests.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
install(FILES ${LARKSPIRE_DOCUMENTS_DIR}/larkspire-agent.8.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${LARKSPIRE_DOCUMENTS_DIR}/changelog.gz packaging/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/larkspire-agent)
# The two tags lintian raises for deliberate choices, each with its reason.
install(FILES packaging/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME larkspire-agent)

# The unit names the installed paths, which are known only at install time (cpack installs
# with the prefix /usr), so it is written then. /usr puts the environment file under /etc.
# An existing environment file is never overwritten: it holds the operator's settings.
set(LARKSPIRE_PACKAGING_DIR ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  if(prefix STREQUAL \"/usr\")
    set(LARKSPIRE_SYSCONFDIR /etc)
  else()
    set(LARKSPIRE_SYSCONFDIR \"\${prefix}/etc\")
  endif()
  set(LARKSPIRE_BINDIR \"\${prefix}/${CMAKE_INSTALL_BINDIR}\")
  # One scratch copy per destination, so that installs side by side do not race.
  string(MD5 scratch \"\$ENV{DESTDIR}\${prefix}\")
  set(unit \"${CMAKE_CURRENT_BINARY_DIR}/packaging/\${scratch}/larkspire-agent.service\")
  configure_file(\"${LARKSPIRE_PACKAGING_DIR}/larkspire-agent.service.in\" \"\${unit}\" @ONLY)
  file(INSTALL DESTINATION \"\${prefix}/lib/systemd/system\" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES \"\${unit}\")
  if(NOT EXISTS \"\$ENV{DESTDIR}\${LARKSPIRE_SYSCONFDIR}/larkspire-agent/agent.env\")
    file(INSTALL DESTINATION \"\${LARKSPIRE_SYSCONFDIR}/larkspire-agent\" TYPE FILE
         PERMISSIONS OWNER_READ OWNER_WRITE
         FILES \"${LARKSPIRE_PACKAGING_DIR}/agent.env\")
  endif()
")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME larkspire-agent)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Larkspire maintainers <maintainers@larkspire.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Larkspire device-monitoring agent for Linux hosts")
# Lines of at most 79 characters, as lintian wants them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Enrols with a backend, collects host telemetry, buffers it on disk and\n"
       "delivers it in order, and carries out signed remote actions. Runs as the\n"
       "systemd service larkspire-agent, configured in\n"
       "/etc/larkspire-agent/agent.env; see larkspire-agent(8).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The install code above needs the real prefix, with the staging directory as DESTDIR.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The package is for the compiler's target, not for the machine that builds it (cpack's
# default), so that a cross build (packaging/aarch64-linux-gnu.cmake) packages for its board.
find_program(LARKSPIRE_DPKG_ARCHITECTURE dpkg-architecture)
if(LARKSPIRE_DPKG_ARCHITECTURE AND CMAKE_LIBRARY_ARCHITECTURE)
  execute_process(COMMAND ${LARKSPIRE_DPKG_ARCHITECTURE} -t ${CMAKE_LIBRARY_ARCHITECTURE}
                          -qDEB_HOST_ARCH
                  OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# deb-systemd-helper and deb-systemd-invoke for the maintainer scripts.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "init-system-helpers (>= 1.54)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${LARKSPIRE_PACKAGING_DIR}/debian/conffiles ${LARKSPIRE_PACKAGING_DIR}/debian/postinst
    ${LARKSPIRE_PACKAGING_DIR}/debian/prerm ${LARKSPIRE_PACKAGING_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
