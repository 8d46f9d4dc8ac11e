# The room service's package, murkhalls-rooms: the gate, the room page, the
# Janus, TURN and front templates with their write scripts, the units and the
# host setup command. Included by cmake/packaging.cmake, whose CPack run
# builds it beside the launcher's package (component "rooms").
set(MURKHALLS_ROOMS_PACKAGE_NAME "murkhalls-rooms")
set(_rooms_src ${CMAKE_CURRENT_LIST_DIR})
set(_rooms_out ${CMAKE_BINARY_DIR}/packaging/rooms)
set(_service ${CMAKE_SOURCE_DIR}/service)
# Fixed paths: the units and the start programs name them.
set(_rooms_lib ${CMAKE_INSTALL_LIBEXECDIR}/murkhalls-rooms)
set(_rooms_doc ${CMAKE_INSTALL_DATADIR}/doc/${MURKHALLS_ROOMS_PACKAGE_NAME})

murk_install_stripped(murkhalls-gate ${_rooms_lib} rooms)
configure_file(${_rooms_src}/lib/start-gate.in ${_rooms_out}/start-gate @ONLY)
install(PROGRAMS ${_rooms_src}/lib/start-janus ${_rooms_src}/lib/start-turn ${_rooms_src}/lib/start-front
                 ${_rooms_src}/lib/start-balancer ${_rooms_out}/start-gate
        DESTINATION ${_rooms_lib} COMPONENT rooms)
install(FILES ${_rooms_src}/lib/rules.sh ${_rooms_src}/lib/render.sh DESTINATION ${_rooms_lib} COMPONENT rooms)
# The write scripts find their templates beside them.
foreach(_part janus turn hosting)
  if(EXISTS ${_service}/${_part})
    install(DIRECTORY ${_service}/${_part}/ DESTINATION ${_rooms_lib}/${_part} COMPONENT rooms
            USE_SOURCE_PERMISSIONS PATTERN "README*" EXCLUDE)
  endif()
endforeach()
install(DIRECTORY ${_service}/page/ DESTINATION ${CMAKE_INSTALL_DATADIR}/murkhalls-rooms/page COMPONENT rooms
        FILES_MATCHING PATTERN "*.html" PATTERN "*.js" PATTERN "*.css")
install(PROGRAMS ${_rooms_src}/murkhalls-rooms-setup DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT rooms)
file(GLOB _rooms_units ${_rooms_src}/units/*.service ${_rooms_src}/units/*.target)
# Debian 12 keeps packaged units in /lib/systemd/system.
install(FILES ${_rooms_units} DESTINATION /lib/systemd/system COMPONENT rooms)

configure_file(${_rooms_src}/debian/copyright.in ${_rooms_out}/copyright @ONLY)
configure_file(${_rooms_src}/debian/changelog.in ${_rooms_out}/changelog @ONLY)
configure_file(${_rooms_src}/murkhalls-rooms-setup.8.in ${_rooms_out}/murkhalls-rooms-setup.8 @ONLY)
configure_file(${_rooms_src}/debian/lintian-overrides.in ${_rooms_out}/lintian-overrides @ONLY)
murk_compress(${_rooms_out}/changelog _rooms_changelog)
murk_compress(${_rooms_out}/murkhalls-rooms-setup.8 _rooms_manual)
add_custom_target(murk_rooms_package_docs ALL DEPENDS ${_rooms_changelog} ${_rooms_manual})
install(FILES ${_rooms_out}/copyright DESTINATION ${_rooms_doc} COMPONENT rooms)
install(FILES ${_rooms_changelog} DESTINATION ${_rooms_doc} RENAME changelog.Debian.gz COMPONENT rooms)
install(FILES ${_rooms_manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT rooms)
install(FILES ${_rooms_out}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME ${MURKHALLS_ROOMS_PACKAGE_NAME} COMPONENT rooms)

set(CPACK_DEBIAN_ROOMS_PACKAGE_NAME ${MURKHALLS_ROOMS_PACKAGE_NAME})
set(CPACK_DEBIAN_ROOMS_PACKAGE_SECTION net)
set(CPACK_DEBIAN_ROOMS_DESCRIPTION "\
end-to-end-encrypted video rooms service: gate, room page and units\n\
The room service that ${MURKHALLS_PRODUCT_NAME} launchers open rooms on: Debian's\n\
Janus for media and chat, the gate that lets a room page ask Janus for\n\
its own room's needs only, Caddy as the TLS front with automatic\n\
certificates, and coturn for browsers behind strict firewalls, run by\n\
hardened systemd units. murkhalls-rooms-setup configures a host name and\n\
starts the service; rooms are end-to-end encrypted in the browsers, so\n\
the service never holds a room key, plaintext media or chat.")
# Caddy for the front: it gets and renews certificates itself, with no cron
# job or hook to install. systemd: the units' dynamic users and credentials
# are what keeps the secrets out of the programs' reach on disk.
set(CPACK_DEBIAN_ROOMS_PACKAGE_DEPENDS "janus, caddy, systemd")
set(CPACK_DEBIAN_ROOMS_PACKAGE_RECOMMENDS "coturn")
set(CPACK_DEBIAN_ROOMS_PACKAGE_SUGGESTS "haproxy")
set(CPACK_DEBIAN_ROOMS_PACKAGE_CONTROL_EXTRA
    ${_rooms_src}/debian/postinst ${_rooms_src}/debian/prerm ${_rooms_src}/debian/postrm)
