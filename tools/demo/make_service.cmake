# Lays out the demo's service folder: the terms page, its stylesheet, the zipped launcher
# bundle and a build log announcing it with its exact size, and with its hash and
# signature when a secret key is given.
# In: SOURCE (tools/demo), STAGE (the launcher bundle's parent), OUT (service folder),
#     VERSION (version text of the build), PAYLOAD_MB (size of the client's data file, so
#     that a throttled download visibly moves), PUBLISHER (talven-publish), SECRET_KEY
#     (the secret key file in its key folder; empty: the build log is not signed).
set(payload ${STAGE}/TalvenLauncher.app/Contents/Resources/client.pak)
file(MAKE_DIRECTORY ${STAGE}/TalvenLauncher.app/Contents/Resources)
# A plain byte count: BSD head takes no size suffix.
math(EXPR payload_bytes "${PAYLOAD_MB} * 1048576")
execute_process(COMMAND head -c ${payload_bytes} /dev/urandom OUTPUT_FILE ${payload} RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "could not make the client's data file")
endif()
file(REMOVE_RECURSE ${OUT})
file(COPY ${SOURCE}/service/ DESTINATION ${OUT})
set(archive ${STAGE}/TalvenClient-${VERSION}.zip)
file(REMOVE ${archive})
execute_process(COMMAND zip -qr -X ${archive} TalvenLauncher.app WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE zipped)
if(NOT zipped EQUAL 0)
  message(FATAL_ERROR "zip failed: ${zipped}")
endif()
if(SECRET_KEY)
  # As a publisher publishes: talven-publish checks the archive and lays out the release.
  get_filename_component(keys ${SECRET_KEY} DIRECTORY)
  execute_process(COMMAND ${PUBLISHER} --keys ${keys} --archive ${archive} --version ${VERSION} --id 42
                          --service ${OUT}
                  OUTPUT_QUIET RESULT_VARIABLE published)
  if(NOT published EQUAL 0)
    message(FATAL_ERROR "talven-publish failed: ${published}")
  endif()
else()
  file(MAKE_DIRECTORY ${OUT}/clients/mac ${OUT}/buildlogs/mac)
  file(COPY ${archive} DESTINATION ${OUT}/clients/mac)
  file(SIZE ${archive} bytes)
  file(WRITE ${OUT}/buildlogs/mac/latest.json
    "{\"id\": 42, \"version\": \"${VERSION}\", \"url\": \"TalvenClient-${VERSION}.zip\", \"bytes\": ${bytes}}\n")
endif()
