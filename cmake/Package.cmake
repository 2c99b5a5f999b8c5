# The Debian package of the programs, tools and manual pages:
#   cpack -G DEB   (in the build directory)
set(CPACK_PACKAGE_NAME musicplayers)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console music players: a modular software synthesizer and a tracker")
set(CPACK_PACKAGE_DESCRIPTION
    "synthplayer_one and synthplayer_two play songs for a modular software synthesizer,
trackplayer plays a tracker module whose samples are stored with telephone codecs.
Each plays the music built into it, or a file; renders to WAV, FLAC, Ogg Vorbis,
Opus or a pipe; shows a status line. With the song tools songc and songdump.")
set(CPACK_PACKAGE_CONTACT "musicplayers maintainers <maintainers@musicplayers.example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# The library dependencies come from the programs themselves (dpkg-shlibdeps),
# but for libavcodec, which they open when they first decode a sample.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${AVCODEC_PACKAGE}")
include(CPack)
