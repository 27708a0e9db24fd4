# Installing the agent as a desktop program (`cmake --install`), and its
# Debian package (`cpack -G DEB` in the build folder). Included at the end of
# the top-level build, once every program target exists.
include(GNUInstallDirs)

foreach(program kr-veltrio-agent kr-veltrio-ctl)
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
endforeach()

# The applications-menu entry, named after the application identifier that
# the running agent gives the desktop as its window's id and class, and its
# icon at every size (rendered by data/render-icons.sh), plus the shield
# itself for scalable themes.
install(FILES ${PROJECT_SOURCE_DIR}/data/it.krveltrio.agent.gui.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/icons/
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${PROJECT_SOURCE_DIR}/ui/logo_kr.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
    RENAME kr-veltrio-agent.svg)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kr-veltrio-agent)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "KR Veltrio — GUI agent (comanda il servizio privilegiato via IPC)")
set(CPACK_PACKAGE_CONTACT "KR Veltrio <support@krveltrio.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# Dependencies worked out from the libraries the programs link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
