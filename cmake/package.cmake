# The release zip: the Windows agent and doctor, the Linux agent and doctor
# for players under Wine and Proton (from the native preset's build), the
# stand-in Discord for integrators on both, the kit a game client builds in,
# the README, and the SHA-256
# checksum of each program. Given the community's
# code-signing certificate, every .exe is signed with Authenticode first, and
# the checksums are those of the signed files.
set(BRELLVIK_SIGN_PKCS12 "" CACHE FILEPATH
  "The community's code-signing certificate with its key (.p12 or .pfx); empty: nothing is signed")
set(BRELLVIK_SIGN_PASSWORD_FILE "" CACHE FILEPATH "A file holding the certificate's password")
set(BRELLVIK_SIGN_TIMESTAMP_URL "" CACHE STRING
  "An RFC 3161 time-stamping service, so that signatures outlive the certificate; empty: none")

set(BRELLVIK_WINDOWS_PROGRAMS brellvik-presence brellvik-presence-doctor brellvik-discord-stand-in)
set(BRELLVIK_LINUX_PROGRAMS brellvik-presence brellvik-presence-doctor brellvik-discord-stand-in)

set(sign_with "")
if(BRELLVIK_SIGN_PKCS12 OR BRELLVIK_SIGN_PASSWORD_FILE)
  if(NOT EXISTS "${BRELLVIK_SIGN_PKCS12}" OR NOT EXISTS "${BRELLVIK_SIGN_PASSWORD_FILE}")
    message(FATAL_ERROR "signing needs both BRELLVIK_SIGN_PKCS12 and BRELLVIK_SIGN_PASSWORD_FILE, as existing files")
  endif()
  find_program(BRELLVIK_OSSLSIGNCODE osslsigncode REQUIRED)
  set(sign_with "${BRELLVIK_OSSLSIGNCODE}")
endif()

install(TARGETS ${BRELLVIK_WINDOWS_PROGRAMS} RUNTIME DESTINATION .)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION .)
# The pages the README leads to, a page for each of its readers.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION docs FILES_MATCHING PATTERN "*.md" PATTERN "*.png")
# The game's half: the kit's two files and its example, as a game copies them.
install(FILES ${CMAKE_SOURCE_DIR}/kit/brellvik_presence.h ${CMAKE_SOURCE_DIR}/kit/brellvik_presence.c
  ${CMAKE_SOURCE_DIR}/kit/example_game.c DESTINATION kit)
foreach(program ${BRELLVIK_LINUX_PROGRAMS})
  install(CODE "
    if(NOT EXISTS \"${BRELLVIK_NATIVE_BUILD_DIR}/${program}\")
      message(FATAL_ERROR \"the release carries the Linux programs too: build them first with cmake --preset native && cmake --build --preset native\")
    endif()
  ")
  install(PROGRAMS ${BRELLVIK_NATIVE_BUILD_DIR}/${program} DESTINATION .)
endforeach()

list(TRANSFORM BRELLVIK_WINDOWS_PROGRAMS APPEND .exe OUTPUT_VARIABLE windows_files)
install(CODE "
  set(RELEASE_FOLDER \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(WINDOWS_FILES \"${windows_files}\")
  set(LINUX_FILES \"${BRELLVIK_LINUX_PROGRAMS}\")
  set(OSSLSIGNCODE \"${sign_with}\")
  set(SIGN_PKCS12 \"${BRELLVIK_SIGN_PKCS12}\")
  set(SIGN_PASSWORD_FILE \"${BRELLVIK_SIGN_PASSWORD_FILE}\")
  set(SIGN_TIMESTAMP_URL \"${BRELLVIK_SIGN_TIMESTAMP_URL}\")
")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/release_files.cmake)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME brellvik-presence)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME windows-x64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES OFF)
include(CPack)
