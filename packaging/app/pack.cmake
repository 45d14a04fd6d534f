# Packs the staged app folder STAGE as TARBALL, signs it with the secret
# key KEY through SIGN (tolvey_sign) and writes update.json beside it, naming
# the package at URL for the platform key of KIND.
get_filename_component(release ${TARBALL} DIRECTORY)
file(MAKE_DIRECTORY ${release})

# Entries at the top of the archive, in a fixed order.
file(GLOB_RECURSE entries RELATIVE ${STAGE} ${STAGE}/*)
list(SORT entries)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar czf ${TARBALL} --format=gnutar --mtime=2000-01-01 -- ${entries}
  WORKING_DIRECTORY ${STAGE} COMMAND_ERROR_IS_FATAL ANY)

string(TIMESTAMP now "%Y-%m-%dT%H:%M:%SZ" UTC)
string(TIMESTAMP stamp "%s" UTC)
get_filename_component(name ${TARBALL} NAME)
execute_process(COMMAND ${SIGN} sign ${KEY} ${TARBALL} --comment "timestamp:${stamp}\tfile:${name}\tversion:${VERSION}"
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${SIGN} key-text ${TARBALL}.minisig OUTPUT_VARIABLE signature
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

set(key linux-x86_64)
if(NOT KIND STREQUAL "unknown")
  set(key linux-x86_64-${KIND})
endif()
file(WRITE ${release}/update.json "{
  \"version\": \"${VERSION}\",
  \"pub_date\": \"${now}\",
  \"platforms\": {
    \"${key}\": {
      \"url\": \"${URL}\",
      \"signature\": \"${signature}\"
    }
  }
}
")
message(STATUS "Packed ${TARBALL}")
