# A Debian package of everything `cmake --install` puts in place:
#   cpack -G DEB   (in the build folder)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestra)
set(CPACK_PACKAGE_VENDOR "Kestra")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Voice-mail and paging client, its launcher and a reference server")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kestra team <team@kestra.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Library dependencies (Qt, SQLite) are read from the programs themselves;
# sound output needs the GStreamer plugins, which nothing links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "gstreamer1.0-plugins-good, gstreamer1.0-pulseaudio")
include(CPack)
