# Makes the development key pair in DIR unless it is there, and writes
# HEADER defining TOLVEY_UPDATE_KEY as the public key's text.
if(NOT EXISTS ${DIR}/tolvey-dev.key)
  file(MAKE_DIRECTORY ${DIR})
  execute_process(COMMAND ${SIGN} generate ${DIR}/tolvey-dev.pub ${DIR}/tolvey-dev.key COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(COMMAND ${SIGN} key-text ${DIR}/tolvey-dev.pub OUTPUT_VARIABLE key
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(WRITE ${HEADER} "#define TOLVEY_UPDATE_KEY \"${key}\"\n")
