# The update key as a publisher sets it: configures this project afresh in
# WORK with -DTOLVEY_UPDATE_KEY and builds the key's target. A valid key whose
# text is shorter than most (minisign names the key id in the comment line
# without leading zeros) goes in; a base64 text that is no key configures
# but stops the build with a clear message; a text that is not base64 at all
# stops the configure.
#
#   cmake -DSOURCE=... -DWORK=... -DGENERATOR=Ninja
#         [-DLAUNCHER=ccache] -P update_key_build_test.cmake

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# A minisign public key whose id's top byte is zero, so its comment names
# the id in 14 digits ("minisign public key CC093767533691") and its text is
# 148 characters, not 152. (Made with tolvey_sign generate; the secret half
# was not kept.)
set(key "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQ0MwOTM3Njc1MzM2OTEKUldTUk5sTm5Od25NQVB5c2dHSTB3WG0xR01Eckp0Z0RENkU4eWdEcEk4UnJuMEE3RUhHYmswazAK")
string(LENGTH "${key}" length)

set(flags -G ${GENERATOR})
if(LAUNCHER)
  list(APPEND flags -DCMAKE_C_COMPILER_LAUNCHER=${LAUNCHER} -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
endif()

function(configure key)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build ${flags} -DTOLVEY_UPDATE_KEY=${key}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(configured ${rc} PARENT_SCOPE)
  set(output "${out}${err}" PARENT_SCOPE)
endfunction()

function(build)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/build --target tolvey_build_settings -j 2
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(built ${rc} PARENT_SCOPE)
  set(output "${out}${err}" PARENT_SCOPE)
endfunction()

configure("${key}")
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "a valid key of ${length} characters did not configure:\n${output}")
endif()
build()
if(NOT built EQUAL 0)
  message(FATAL_ERROR "a valid key of ${length} characters did not build:\n${output}")
endif()
file(READ ${WORK}/build/config/update_key.h header)
if(NOT header STREQUAL "#define TOLVEY_UPDATE_KEY \"${key}\"\n")
  message(FATAL_ERROR "the key did not go in: ${header}")
endif()

# base64 of "hello, world\n": base64, but no key.
configure("aGVsbG8sIHdvcmxkCg==")
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "a base64 text did not configure:\n${output}")
endif()
build()
if(built EQUAL 0 OR NOT output MATCHES "TOLVEY_UPDATE_KEY is not the base64 of a minisign public-key file: the app's update key does not read")
  message(FATAL_ERROR "a text that is no key built, or without saying why:\n${output}")
endif()

configure("not a key")
if(configured EQUAL 0 OR NOT output MATCHES "TOLVEY_UPDATE_KEY must be the base64 of a minisign public-key file")
  message(FATAL_ERROR "a text that is not base64 configured, or without saying why:\n${output}")
endif()

file(REMOVE_RECURSE ${WORK})
