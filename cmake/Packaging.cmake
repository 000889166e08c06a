# Installation and the Debian package.
#
# The App library is private to the two executables: it goes into a folder of its own under the
# library folder, and the executables find it through their run path, relative to where they
# are, so that an installed tree works from any prefix without LD_LIBRARY_PATH.
set(VOK_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/vantre-vok)
file(RELATIVE_PATH _vok_bin_to_lib
    ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${VOK_PRIVATE_LIBDIR})
set_target_properties(vantre-vok vok PROPERTIES INSTALL_RPATH "$ORIGIN/${_vok_bin_to_lib}")

# vok-host links the core statically and needs no run path.
install(TARGETS vantre-vok vok vok-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS App LIBRARY DESTINATION ${VOK_PRIVATE_LIBDIR} NAMELINK_SKIP)

# vok-host as a system service (not enabled by the package: `systemctl enable --now vok-host`)
# with the socket unit that holds its listening sockets across restarts, its system user, and,
# as examples to copy, the Caddy site that gives its API and sites HTTPS, the nginx sites that
# serve its release trees and pass its API on, and haproxy in front of several instances.
install(FILES packaging/systemd/vok-host.service packaging/systemd/vok-host.socket
    DESTINATION lib/systemd/system)
install(FILES packaging/systemd/vok-host.sysusers DESTINATION lib/sysusers.d
    RENAME vok-host.conf)
install(FILES packaging/systemd/vok-host.default packaging/Caddyfile packaging/nginx/vok-host.conf
    packaging/nginx/vok-host-api.conf packaging/haproxy/vok-host.cfg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/vok-host)

set(CPACK_PACKAGE_NAME "vantre-vok")
set(CPACK_PACKAGE_VENDOR "Trenno")
set(CPACK_PACKAGE_CONTACT "Trenno <vok@trenno.dev>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Run the scripts of your static sites and publish them")
set(CPACK_PACKAGE_DESCRIPTION
    "Vantre Vok keeps the list of your static site projects, runs their scripts through a Bun \
runtime that it manages itself, and publishes their output to a web-publication service. The \
vok command does the same from a terminal or a CI job, and vok-host is a publication service \
of one's own that keeps and serves the published sites.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "devel")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vok.trenno.dev/")
# The libraries the binaries link, as dpkg-shlibdeps finds them (dpkg-dev), and beside them
# what is loaded at run time and so invisible to it: Qt's platform plugins for a desktop, the
# Secret Service and xdg-open.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    "${CMAKE_BINARY_DIR}/src/app")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/postinst")
include(CPack)
