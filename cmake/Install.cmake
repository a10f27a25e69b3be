# cmake --install puts the programs, their manual pages (made from their --help), the
# development loop, the starter game and the documents in place; CPack builds a Debian package of the same (cpack -G DEB).
include(GNUInstallDirs)

set(BRIMBLE_PROGRAMS brimble brimble-pack brimble-devserver brimble-notify)
set(summary_brimble "the game host: launch, server discovery, resource update and the game scripts")
set(summary_brimble-pack "packs a game source folder into package content and a resource-server folder")
set(summary_brimble-notify "shows the local notifications that fell due while the game was not running")
set(summary_brimble-devserver "the development resource, gate and HTTP DNS server, on loopback")
set(man_pages)
foreach(program ${BRIMBLE_PROGRAMS})
  if(TARGET ${program})
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
              ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}> -DNAME=${program} "-DSUMMARY=${summary_${program}}" -DOUT=${page}
              -P ${CMAKE_SOURCE_DIR}/cmake/HelpToMan.cmake
      DEPENDS ${program} ${CMAKE_SOURCE_DIR}/cmake/HelpToMan.cmake
      COMMENT "Manual page of ${program}")
    list(APPEND man_pages ${page})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# What the documents tell a game team to use: the development loop as a program of its own
# (scripts/dev, which then runs the programs installed beside it) and the starter game with
# its settings and gate answer templates (the game brimble-pack --init writes).
install(PROGRAMS ${CMAKE_SOURCE_DIR}/scripts/dev DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME brimble-dev)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/dist/starter/ DESTINATION ${CMAKE_INSTALL_DATADIR}/brimble/starter)

file(GLOB doc_files ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${doc_files} DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brimble)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Brimble team")
set(CPACK_PACKAGE_CONTACT "The Brimble team <brimble@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Native host of a Lua-scripted game client, with its packer and development server")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
# The programs go in stripped, as in any Debian package; the build folder keeps their symbols.
set(CPACK_STRIP_FILES ON)
# The shared libraries the programs link (curl, LuaJIT, SQLite, ...) become dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
