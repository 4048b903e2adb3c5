# Writes the manual page and the changelog as the package installs them: compressed with
# gzip -9n (no name or time stamp inside), the page dated by the release, so that the same
# sources always give the same bytes. scdoc fails on a markup error, which fails the build.
#   cmake -DSCDOC=... -DGZIP=... -DRELEASE_TIMESTAMP=... -DSOURCE_DIR=... -DOUTPUT_DIR=... -P
foreach(name SCDOC GZIP RELEASE_TIMESTAMP SOURCE_DIR OUTPUT_DIR)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "documents.cmake: ${name} is not set")
  endif()
endforeach()
file(MAKE_DIRECTORY "${OUTPUT_DIR}")
set(ENV{SOURCE_DATE_EPOCH} "${RELEASE_TIMESTAMP}")
execute_process(COMMAND "${SCDOC}" INPUT_FILE "${SOURCE_DIR}/packaging/larkspire-agent.8.scd"
                OUTPUT_FILE "${OUTPUT_DIR}/larkspire-agent.8" ERROR_VARIABLE error
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "packaging/larkspire-agent.8.scd: ${error}")
endif()
foreach(pair "larkspire-agent.8|${OUTPUT_DIR}/larkspire-agent.8"
             "changelog|${SOURCE_DIR}/packaging/debian/changelog")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 name)
  list(GET pair 1 source)
  execute_process(COMMAND "${GZIP}" -9n -c INPUT_FILE "${source}"
                  OUTPUT_FILE "${OUTPUT_DIR}/${name}.gz" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
