# CPack's settings: a Debian package of everything the project installs
# (cpack -G DEB), and for Windows a ZIP file of kestrin.exe with README and
# LICENSE (cpack -G ZIP).
set(CPACK_PACKAGE_VENDOR "the kestrin developers")
set(CPACK_PACKAGE_CONTACT ${kestrin_contact})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
string(CONCAT CPACK_PACKAGE_DESCRIPTION  # in lines short enough for a package's control file
    "kestrin checks Intel HEX files record by record, writes every accepted\n"
    "record again in canonical form and the memory image, and merges HEX and\n"
    "binary inputs into one image. The package also holds the record library\n"
    "hexrecord (a static library, its header, a CMake package and a pkg-config\n"
    "file) and a bash completion for the command.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    # Only the "command" component: kestrin.exe, README and LICENSE.
    set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};command;/")
else()
    set(CPACK_GENERATOR DEB)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION embedded)
# The static command needs no shared library; otherwise dpkg-shlibdeps names
# the packages that hold the ones it needs.
if(NOT kestrin_static)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
