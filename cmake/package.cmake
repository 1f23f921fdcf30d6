# The release zip: the agent, the doctor, the Linux agent that the Windows
# agent hands Discord to under Wine and Proton (from the native preset's
# build), the README, and the SHA-256 checksum of each program.
install(TARGETS brellvik-presence brellvik-presence-doctor RUNTIME DESTINATION .)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION .)
install(CODE "
  if(NOT EXISTS \"${BRELLVIK_NATIVE_BUILD_DIR}/brellvik-presence\")
    message(FATAL_ERROR \"the release carries the Linux agent too: build it first with cmake --preset native && cmake --build --preset native\")
  endif()
")
install(PROGRAMS ${BRELLVIK_NATIVE_BUILD_DIR}/brellvik-presence DESTINATION .)
foreach(program brellvik-presence.exe brellvik-presence-doctor.exe brellvik-presence)
  if(program STREQUAL "brellvik-presence")
    set(source ${BRELLVIK_NATIVE_BUILD_DIR}/brellvik-presence)
  elseif(program STREQUAL "brellvik-presence.exe")
    set(source $<TARGET_FILE:brellvik-presence>)
  else()
    set(source $<TARGET_FILE:brellvik-presence-doctor>)
  endif()
  install(CODE "
    file(SHA256 \"${source}\" hash)
    file(WRITE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${program}.sha256\" \"\${hash} *${program}\\n\")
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
