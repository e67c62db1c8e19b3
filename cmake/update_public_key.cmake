# The key that signs start-up updates: KOVIXPC_UPDATE_PUBLIC_KEY names a PEM
# Ed25519 public key (as "openssl pkey -pubout" writes it). It is read and
# checked here and compiled into src/update/update_public_key.cpp; empty means
# updates are installed without a signature.
set(KOVIXPC_UPDATE_PUBLIC_KEY "" CACHE FILEPATH
  "PEM Ed25519 public key that update files must be signed with (empty: unsigned updates)")

# Sets out_var to the base64 text of the key's DER form (SubjectPublicKeyInfo),
# or stops the configure with a message that says what is wrong with the file.
function(kovixpc_read_update_public_key key_file out_var)
  set(problem "KOVIXPC_UPDATE_PUBLIC_KEY=${key_file}:")
  # cmake -E cat fails for a missing, unreadable or non-regular file alike.
  execute_process(COMMAND ${CMAKE_COMMAND} -E cat "${key_file}"
    RESULT_VARIABLE status OUTPUT_VARIABLE pem ERROR_QUIET)
  if(NOT status EQUAL 0 OR IS_DIRECTORY "${key_file}")
    message(FATAL_ERROR "${problem} cannot read the file")
  endif()
  if(pem MATCHES "PRIVATE KEY")
    message(FATAL_ERROR "${problem} the file holds a private key; give the public key "
      "(openssl pkey -in PRIVATE.pem -pubout -out PUBLIC.pem) and keep the private key off the build machine")
  endif()
  if(NOT pem MATCHES "-----BEGIN PUBLIC KEY-----([A-Za-z0-9+/=\r\n\t ]*)-----END PUBLIC KEY-----")
    message(FATAL_ERROR "${problem} not a PEM public key (-----BEGIN PUBLIC KEY-----); "
      "an Ed25519 public key is needed (openssl genpkey -algorithm ed25519, then openssl pkey -pubout)")
  endif()
  string(REGEX REPLACE "[\r\n\t ]" "" der_base64 "${CMAKE_MATCH_1}")
  # An Ed25519 key in this form is 44 bytes: a fixed 12-byte header naming the
  # algorithm (OID 1.3.101.112), which base64 writes as "MCowBQYDK2VwAyEA",
  # and the 32-byte key; 60 characters in all.
  string(LENGTH "${der_base64}" length)
  if(NOT length EQUAL 60 OR NOT der_base64 MATCHES "^MCowBQYDK2VwAyEA[A-Za-z0-9+/]+=$")
    message(FATAL_ERROR "${problem} not an Ed25519 public key (another key type); "
      "make the key pair with openssl genpkey -algorithm ed25519")
  endif()
  set(${out_var} "${der_base64}" PARENT_SCOPE)
endfunction()

set(KOVIXPC_UPDATE_PUBLIC_KEY_DER_BASE64 "")
if(NOT KOVIXPC_UPDATE_PUBLIC_KEY STREQUAL "")
  kovixpc_read_update_public_key("${KOVIXPC_UPDATE_PUBLIC_KEY}" KOVIXPC_UPDATE_PUBLIC_KEY_DER_BASE64)
  # A changed key file configures again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${KOVIXPC_UPDATE_PUBLIC_KEY}")
  message(STATUS "Updates must be signed with the key in ${KOVIXPC_UPDATE_PUBLIC_KEY}")
endif()
# Only the one file that holds the key is built again when the key changes.
set_property(SOURCE ${PROJECT_SOURCE_DIR}/src/update/update_public_key.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  KOVIXPC_UPDATE_PUBLIC_KEY_DER_BASE64="${KOVIXPC_UPDATE_PUBLIC_KEY_DER_BASE64}")
