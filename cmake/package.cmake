# The release zip: the agent, the README, and the agent's SHA-256 checksum.
install(TARGETS brellvik-presence RUNTIME DESTINATION .)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION .)
install(CODE "
  file(SHA256 \"$<TARGET_FILE:brellvik-presence>\" hash)
  file(WRITE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/brellvik-presence.exe.sha256\"
       \"\${hash} *brellvik-presence.exe\\n\")
")

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME brellvik-presence)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME windows-x64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES OFF)
include(CPack)
