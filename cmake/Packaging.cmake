# The Debian package of vtunzip: `cpack -G DEB` in a Linux build folder makes
# vtunzip_<version>_<arch>.deb with the program, its manual page and its bash
# completion (the install rules of tools/CMakeLists.txt, component vtunzip).
# Nothing else of the project goes in: the setup program is a Windows file of its
# own, and tests, benchmarks and fuzzers are for the build tree only.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vtunzip)
set(CPACK_PACKAGE_VENDOR "Kestrova")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Kestrova <support@kestrova.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list, test and extract ZIP archives")
# dpkg shows the long description as it stands: lines of under 80 characters.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "vtunzip lists, tests and extracts ZIP archives, and prints their entries to"
  "standard output. It reads split and spanned sets, archives cut into numbered"
  "pieces, archives from a pipe, entries encrypted with the traditional cipher"
  "or WinZip AES, and every method from stored and shrink to Deflate64 and bzip2."
  "It refuses archives built as zip bombs, never writes through a link, and"
  "works on several entries at once.")

# Only the vtunzip component, as one package named vtunzip (not vtunzip-vtunzip).
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL vtunzip)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

set(CPACK_DEBIAN_PACKAGE_NAME vtunzip)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kestrova <support@kestrova.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps (dpkg-dev) reads the binary's libraries: libc6, libstdc++6,
# libgcc-s1 and libbz2-1.0 at the versions this build needs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Installed under /usr, where dpkg owns the files.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The debug information of a RelWithDebInfo build stays in the build folder.
set(CPACK_STRIP_FILES ON)

include(CPack)
