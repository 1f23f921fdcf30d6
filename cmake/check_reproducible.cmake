# Builds the agent a second time, in a fresh folder, and fails unless the
# result has exactly the bytes of the reference build.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DREFERENCE=... -DTOOLCHAIN=...
#         -DREGISTER_URL=... -DINVITE_URL=... -P check_reproducible.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}"
          "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}" -DCMAKE_BUILD_TYPE=Release -DBRELLVIK_TESTS=OFF
          "-DBRELLVIK_REGISTER_URL=${REGISTER_URL}" "-DBRELLVIK_INVITE_URL=${INVITE_URL}"
  RESULT_VARIABLE configured OUTPUT_QUIET)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "the second build could not be configured")
endif()
execute_process(
  COMMAND "${CMAKE_COMMAND}" --build "${WORK_DIR}" --target brellvik-presence
  RESULT_VARIABLE built OUTPUT_QUIET)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "the second build failed")
endif()
file(SHA256 "${REFERENCE}" first)
file(SHA256 "${WORK_DIR}/brellvik-presence.exe" second)
if(NOT first STREQUAL second)
  message(FATAL_ERROR "two builds of the same sources differ: ${first} and ${second}")
endif()
message(STATUS "both builds are ${first}")
file(REMOVE_RECURSE "${WORK_DIR}")
