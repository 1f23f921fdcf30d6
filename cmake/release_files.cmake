# Runs as the last step of installing the release: signs each Windows program
# when a certificate was given, then writes the SHA-256 checksum of every
# program beside it, so that the checksums are those of the files shipped.
# Set by the install code before it: RELEASE_FOLDER, WINDOWS_FILES,
# LINUX_FILES, OSSLSIGNCODE (empty: no signing), SIGN_PKCS12,
# SIGN_PASSWORD_FILE, SIGN_TIMESTAMP_URL.
if(OSSLSIGNCODE)
  foreach(file ${WINDOWS_FILES})
    set(unsigned "${RELEASE_FOLDER}/${file}")
    set(signed "${RELEASE_FOLDER}/${file}.signed")
    set(timestamp "")
    if(SIGN_TIMESTAMP_URL)
      set(timestamp -ts "${SIGN_TIMESTAMP_URL}")
    endif()
    # The password is read from its file by osslsigncode itself: it never
    # appears on a command line or in a log.
    execute_process(
      COMMAND "${OSSLSIGNCODE}" sign -pkcs12 "${SIGN_PKCS12}" -readpass "${SIGN_PASSWORD_FILE}" -h sha256
              -n "Brellvik presence" ${timestamp} -in "${unsigned}" -out "${signed}"
      RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "signing ${file} failed:\n${output}")
    endif()
    file(RENAME "${signed}" "${unsigned}")
    message(STATUS "signed ${file}")
  endforeach()
endif()
foreach(file ${WINDOWS_FILES} ${LINUX_FILES})
  file(SHA256 "${RELEASE_FOLDER}/${file}" hash)
  file(WRITE "${RELEASE_FOLDER}/${file}.sha256" "${hash} *${file}\n")
endforeach()
