# Install rules and the Debian package (CPack DEB generator).
#
#   cmake --install <build> --component Runtime --prefix /usr
#   cpack --config <build>/CPackConfig.cmake      (scripts/package does both)
#
# Only the component "Runtime" is installed into the package: the programs, the
# desktop entry, the icons, the AppStream metainfo, the man pages and the docs.
# The version is the project's one, project(VERSION) in the top-level
# CMakeLists.txt, which both programs print with --version.

include(GNUInstallDirs)

set(TAMBLOR_PACKAGE_NAME "the-image-tamblor")
set(TAMBLOR_APP_ID "org.tamblor.ImageTamblor")
set(TAMBLOR_PACKAGING_DIR "${CMAKE_CURRENT_LIST_DIR}/../packaging")
get_filename_component(TAMBLOR_PACKAGING_DIR "${TAMBLOR_PACKAGING_DIR}" ABSOLUTE)
set(TAMBLOR_PACKAGING_BINARY_DIR "${CMAKE_BINARY_DIR}/packaging")

# Files of the package are world-readable and owned by root whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(_tamblor_file_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

foreach(_tamblor_program tamblor tamblor-batch)
  if(TARGET ${_tamblor_program})
    install(TARGETS ${_tamblor_program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
  endif()
endforeach()

# Man pages (their header carries the version) and the changelog, compressed
# without a time stamp so that the package is reproducible.
find_program(TAMBLOR_GZIP gzip REQUIRED)
configure_file("${TAMBLOR_PACKAGING_DIR}/man/tamblor.1.in" "${TAMBLOR_PACKAGING_BINARY_DIR}/tamblor.1" @ONLY)
configure_file("${TAMBLOR_PACKAGING_DIR}/man/tamblor-batch.1.in" "${TAMBLOR_PACKAGING_BINARY_DIR}/tamblor-batch.1" @ONLY)
set(_tamblor_gzipped)
foreach(_tamblor_source "${TAMBLOR_PACKAGING_BINARY_DIR}/tamblor.1" "${TAMBLOR_PACKAGING_BINARY_DIR}/tamblor-batch.1"
                        "${TAMBLOR_PACKAGING_DIR}/changelog")
  get_filename_component(_tamblor_name "${_tamblor_source}" NAME)
  set(_tamblor_output "${TAMBLOR_PACKAGING_BINARY_DIR}/${_tamblor_name}.gz")
  add_custom_command(
    OUTPUT "${_tamblor_output}"
    COMMAND ${TAMBLOR_GZIP} -9 -n -c "${_tamblor_source}" > "${_tamblor_output}"
    DEPENDS "${_tamblor_source}"
    COMMENT "Compressing ${_tamblor_name}"
    VERBATIM)
  list(APPEND _tamblor_gzipped "${_tamblor_output}")
endforeach()
add_custom_target(tamblor_packaging_files ALL DEPENDS ${_tamblor_gzipped})

install(FILES "${TAMBLOR_PACKAGING_BINARY_DIR}/tamblor.1.gz" "${TAMBLOR_PACKAGING_BINARY_DIR}/tamblor-batch.1.gz"
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 PERMISSIONS ${_tamblor_file_permissions} COMPONENT Runtime)
install(FILES "${TAMBLOR_PACKAGING_DIR}/${TAMBLOR_APP_ID}.desktop"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications PERMISSIONS ${_tamblor_file_permissions} COMPONENT Runtime)
install(FILES "${TAMBLOR_PACKAGING_DIR}/${TAMBLOR_APP_ID}.metainfo.xml"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo PERMISSIONS ${_tamblor_file_permissions} COMPONENT Runtime)
install(FILES "${TAMBLOR_PACKAGING_DIR}/icons/${TAMBLOR_APP_ID}.svg"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        PERMISSIONS ${_tamblor_file_permissions} COMPONENT Runtime)
foreach(_tamblor_size 16 24 32 48 64 128 256)
  install(FILES "${TAMBLOR_PACKAGING_DIR}/icons/${_tamblor_size}/${TAMBLOR_APP_ID}.png"
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_tamblor_size}x${_tamblor_size}/apps
          PERMISSIONS ${_tamblor_file_permissions} COMPONENT Runtime)
endforeach()
install(FILES "${TAMBLOR_PACKAGING_DIR}/copyright" "${TAMBLOR_PACKAGING_BINARY_DIR}/changelog.gz"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${TAMBLOR_PACKAGE_NAME}
        PERMISSIONS ${_tamblor_file_permissions} COMPONENT Runtime)

# The Debian package.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "${TAMBLOR_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The Image Tamblor developers")
set(CPACK_PACKAGE_CONTACT "The Image Tamblor developers <maintainers@users.noreply.c-seed-c6d6d633.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};Runtime;/")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME "${TAMBLOR_PACKAGE_NAME}")
set(CPACK_DEBIAN_PACKAGE_SECTION "graphics")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# The synopsis is CPACK_PACKAGE_DESCRIPTION_SUMMARY, which CPack puts before the
# long description; it indents the lines for the control file and turns the empty
# line into " .".
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "shrink and recompress image files as JPEG")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "The Image Tamblor makes image files smaller. It opens one image of almost
any format (JPEG, PNG, GIF, TIFF, BMP, icons, Targa, PCX, JPEG 2000,
netpbm, Photoshop, SGI, metafiles and more), resizes it so that its longer
side is a chosen number of pixels, recompresses it at a chosen JPEG quality
while showing the new byte size at once, turns it by quarter turns and
saves it as a new JPEG file that never overwrites an existing one. It
exchanges pictures through the clipboard, and with AUTO ticked converts
every dropped file beside its source.

The package holds the window program tamblor and the command-line batch
tool tamblor-batch, which does the AUTO conversion for the files it is
given, in parallel.")

include(CPack)
