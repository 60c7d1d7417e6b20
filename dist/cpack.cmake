# The Debian package: `cpack -G DEB` in a release build (scripts/package).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dircomp)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The dircomp developers")
set(CPACK_PACKAGE_CONTACT "The dircomp developers <dircomp@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compare the file lists of two directories")
# The extended description; CPack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "dircomp compares what two directories hold. You name the two directories
and choose which properties of an entry (name, size, attributes, date,
time) must agree for it to count as the same entry in both; dircomp then
lists the entries found in both directories, those only in the first and
those only in the second. The list of entries in both prints as a report.
.
It is a Qt desktop program with a command line that compares without a
window and writes text, CSV or JSON.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${PROJECT_HOMEPAGE_URL})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The reports and forms are laid out for Arial's metrics, which Liberation
# Sans has; without it the forms still work in another face.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation")
# Directories on other machines are reached through the user's ssh.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qt6-wayland, openssh-client")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# No maintainer scripts: the desktop database, the icon cache and man-db are
# brought up to date by the dpkg triggers of the packages that own them.

include(CPack)
