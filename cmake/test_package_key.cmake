# cmake -DKEY_DIR=DIR -DHEADER_IN=FILE -P test_package_key.cmake: a P-256 key
# pair made for the tests of a build tree (DIR/package.pem and package.pub,
# made once with the openssl program and never committed), and
# DIR/include/base/build_key.h, the header of a test updater built with it.
include(${CMAKE_CURRENT_LIST_DIR}/pem_literal.cmake)
if(NOT EXISTS "${KEY_DIR}/package.pub")
  file(MAKE_DIRECTORY "${KEY_DIR}")
  execute_process(COMMAND openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "${KEY_DIR}/package.pem"
                  RESULT_VARIABLE made)
  if(made EQUAL 0)
    execute_process(COMMAND openssl pkey -in "${KEY_DIR}/package.pem" -pubout -out "${KEY_DIR}/package.pub"
                    RESULT_VARIABLE made)
  endif()
  if(NOT made EQUAL 0)
    message(FATAL_ERROR "openssl could not make the test key pair in ${KEY_DIR}")
  endif()
endif()
update_check_package_key("${KEY_DIR}/package.pub" UPDATE_PACKAGE_KEY_ID)
update_pem_literal("${KEY_DIR}/package.pub" UPDATE_PACKAGE_KEY_LITERAL)
configure_file("${HEADER_IN}" "${KEY_DIR}/include/base/build_key.h" @ONLY)
