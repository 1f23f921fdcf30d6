# The release zip: the agent, the doctor, the README, and the SHA-256
# checksum of each program.
install(TARGETS brellvik-presence brellvik-presence-doctor RUNTIME DESTINATION .)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION .)
foreach(program brellvik-presence brellvik-presence-doctor)
  install(CODE "
    file(SHA256 \"$<TARGET_FILE:${program}>\" hash)
    file(WRITE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${program}.exe.sha256\"
         \"\${hash} *${program}.exe\\n\")
  ")
endforeach()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME brellvik-presence)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME windows-x64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES OFF)
include(CPack)
