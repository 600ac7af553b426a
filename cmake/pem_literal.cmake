# update_pem_literal(PEM_FILE OUT_VAR): the PEM public key in PEM_FILE as a C
# string literal, one line of the file to a line of source; fails the
# configuration when the file holds no public key.
#
# update_check_package_key(PEM_FILE ID_VAR): fails the configuration unless
# PEM_FILE holds an EC public key on the curve P-256, the only key the
# updater checks signatures with (any other would make a recorder that
# refuses every package), and sets ID_VAR to its key id: the first 16
# hexadecimal digits of the SHA-256 of its DER form, as fwpkg prints it.
# Needs the openssl program.
function(update_pem_literal pem_file out_var)
  if(NOT EXISTS "${pem_file}")
    message(FATAL_ERROR "no such key file ${pem_file}")
  endif()
  file(READ "${pem_file}" pem)
  if(NOT pem MATCHES "-----BEGIN PUBLIC KEY-----")
    message(FATAL_ERROR "${pem_file} holds no PEM public key")
  endif()
  # Only the characters a PEM text has; a line end closes a part of the literal.
  string(REGEX REPLACE "[^A-Za-z0-9+/=\n -]" "" pem "${pem}")
  string(REPLACE "\n" "\\n\"\n    \"" pem "${pem}")
  set(${out_var} "\"${pem}\"" PARENT_SCOPE)
endfunction()

function(update_check_package_key pem_file id_var)
  set(what "the package key ${pem_file}")
  if(NOT EXISTS "${pem_file}")
    message(FATAL_ERROR "${what}: no such file")
  endif()
  file(READ "${pem_file}" pem)
  if(pem MATCHES "PRIVATE KEY-----")
    message(FATAL_ERROR "${what} holds a private key. Build in its public half only "
                        "(openssl pkey -in ${pem_file} -pubout -out public.pem): the private key signs packages "
                        "and must stay off the recorder.")
  endif()
  if(NOT pem MATCHES "-----BEGIN PUBLIC KEY-----")
    message(FATAL_ERROR "${what} holds no PEM public key (\"-----BEGIN PUBLIC KEY-----\")")
  endif()
  find_program(UPDATE_OPENSSL_PROGRAM openssl)
  if(NOT UPDATE_OPENSSL_PROGRAM)
    message(FATAL_ERROR "checking ${what} needs the openssl program (Debian: openssl)")
  endif()
  execute_process(COMMAND "${UPDATE_OPENSSL_PROGRAM}" pkey -pubin -in "${pem_file}" -noout -text
                  RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} cannot be read as a public key: ${err}")
  endif()
  if(NOT text MATCHES "ASN1 OID: prime256v1")
    string(REGEX MATCH "^[^\n]*" kind "${text}")
    message(FATAL_ERROR "${what} is not an EC P-256 public key (openssl reads \"${kind}\"). The updater checks "
                        "ECDSA P-256 signatures only: a recorder built with this key would refuse every package. "
                        "Make a P-256 pair with: openssl ecparam -name prime256v1 -genkey -noout -out private.pem; "
                        "openssl ec -in private.pem -pubout -out public.pem")
  endif()
  execute_process(COMMAND "${UPDATE_OPENSSL_PROGRAM}" pkey -pubin -in "${pem_file}" -outform DER
                  COMMAND "${UPDATE_OPENSSL_PROGRAM}" dgst -sha256 -r
                  RESULTS_VARIABLE statuses OUTPUT_VARIABLE digest ERROR_VARIABLE err)
  if(NOT statuses STREQUAL "0;0" OR NOT digest MATCHES "^[0-9a-f]+")
    message(FATAL_ERROR "the id of ${what} cannot be computed: ${err}")
  endif()
  string(SUBSTRING "${digest}" 0 16 id)
  set(${id_var} "${id}" PARENT_SCOPE)
endfunction()
