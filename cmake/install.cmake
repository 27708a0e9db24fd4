# Installing the agent as a desktop program (`cmake --install`), and its
# Debian package (`cpack -G DEB` in the build folder). Included at the end of
# the top-level build, once every program target exists.
include(GNUInstallDirs)

# The manual pages and the changelog go in compressed, as Debian keeps them:
# the most gzip can do, and no name or time in the header.
find_program(GZIP gzip REQUIRED)
function(krv_install_compressed source destination)
    get_filename_component(name ${source} NAME)
    set(compressed ${PROJECT_BINARY_DIR}/compressed/${name}.gz)
    add_custom_command(OUTPUT ${compressed}
        COMMAND ${CMAKE_COMMAND} -E copy ${source} ${PROJECT_BINARY_DIR}/compressed/${name}
        COMMAND ${GZIP} -9nf ${PROJECT_BINARY_DIR}/compressed/${name}
        DEPENDS ${source} VERBATIM)
    add_custom_target(compressed_${name} ALL DEPENDS ${compressed})
    install(FILES ${compressed} DESTINATION ${destination})
endfunction()

foreach(program kr-veltrio-agent kr-veltrio-ctl)
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
        krv_install_compressed(${PROJECT_SOURCE_DIR}/data/man/${program}.1
            ${CMAKE_INSTALL_MANDIR}/man1)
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
# Who holds the rights to what the package installs, and what changed in each
# version, where Debian looks.
install(FILES ${PROJECT_SOURCE_DIR}/data/copyright
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kr-veltrio-agent)
krv_install_compressed(${PROJECT_SOURCE_DIR}/data/changelog
    ${CMAKE_INSTALL_DATADIR}/doc/kr-veltrio-agent)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kr-veltrio-agent)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "KR Veltrio — GUI agent (comanda il servizio privilegiato via IPC)")
# The lines below the summary in the package's description.
set(CPACK_PACKAGE_DESCRIPTION
    "The desktop front end of the KR Veltrio private network. It lives in the
system tray and shows one small window with the control panel: activate the
device, connect, disconnect and watch the connection's state. Every click
becomes one request to the privileged KR Veltrio service over a local Unix
socket; the agent does no networking of its own.

The package also holds kr-veltrio-ctl, the same commands on the command line.")
set(CPACK_PACKAGE_CONTACT "KR Veltrio <support@krveltrio.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# Dependencies worked out from the libraries the programs link (dpkg-shlibdeps),
# and the programs the agent runs its web process's sandbox with.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TARGET kr-veltrio-agent)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "bubblewrap, xdg-dbus-proxy")
endif()
include(CPack)
