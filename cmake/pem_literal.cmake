# update_pem_literal(PEM_FILE OUT_VAR): the PEM public key in PEM_FILE as a C
# string literal, one line of the file to a line of source; fails the
# configuration when the file holds no public key.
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
