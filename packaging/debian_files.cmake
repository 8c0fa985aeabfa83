# Run by cpack while it stages the .deb: the files only a Debian package carries. The changelog
# with one entry for the version being packaged (changelog.gz: a package built from its own
# sources is a native one), and lintian's overrides with the reasons.
include(${CPACK_PB_PACKAGING_DIR}/package_version.cmake)
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(root "$ENV{DESTDIR}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/${CPACK_PB_DOCDIR}")
file(MAKE_DIRECTORY "${doc}")
file(WRITE "${doc}/changelog"
"packbench (${PB_PACKAGE_VERSION}) unstable; urgency=medium

  * Built with CPack from the packbench sources at version ${PB_PACKAGE_VERSION}.

 -- ${CPACK_PACKAGE_CONTACT}  ${date}
")
execute_process(COMMAND gzip -9nf "${doc}/changelog" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot compress ${doc}/changelog")
endif()
file(COPY "${CPACK_PB_PACKAGING_DIR}/lintian-overrides" DESTINATION "${root}/share/lintian/overrides")
file(RENAME "${root}/share/lintian/overrides/lintian-overrides" "${root}/share/lintian/overrides/packbench")
