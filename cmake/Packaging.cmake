# Two Debian packages from one build (in the build folder: cpack -G DEB):
#   kestra         the launcher, the client, its sounds, menu entries and icon
#   kestra-server  the reference server as a system service, its manual page
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestra)
set(CPACK_PACKAGE_VENDOR "Kestra")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kestra team <team@kestra.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Library dependencies (Qt, SQLite) are read from the programs themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL client server)

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME kestra)
set(CPACK_COMPONENT_CLIENT_DESCRIPTION
    "Voice-mail and paging client\n Records, sends and receives short voice messages through a Kestra\n server, and pages other users directly. Start it as Kestra from the\n desktop menu or as kestrac.")
# Sound output needs the GStreamer plugins, which nothing links; the windows
# are laid out for the metrics of Liberation Sans, which no program links.
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS
    "gstreamer1.0-plugins-good, gstreamer1.0-pulseaudio, fonts-liberation")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME kestra-server)
set(CPACK_COMPONENT_SERVER_DESCRIPTION
    "Voice-mail and pager server for Kestra clients\n Keeps the users' voice-mail boxes in an SQLite store and answers the\n Kestra clients. Runs as the service kestra-server.service under its own\n system user; options in /etc/default/kestra-server.")
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser")
set(kestra_server_control ${PROJECT_SOURCE_DIR}/server/system)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${kestra_server_control}/postinst ${kestra_server_control}/prerm
    ${kestra_server_control}/postrm ${kestra_server_control}/conffiles)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
