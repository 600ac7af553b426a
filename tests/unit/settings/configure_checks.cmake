# cmake -DSOURCE=DIR -DWORK=DIR -DFWPKG=FILE -DGENERATOR=G -P configure_checks.cmake
#
# Configures SOURCE with wrong build settings, each of which must fail with a
# message that names what is wrong, and with a good P-256 key, whose id the
# configuration must print as fwpkg prints it. The key variants are checked
# through the key check itself (cmake -DCHECK_KEY=FILE -P this file), the
# wiring of both checks into the configuration by configuring.
if(DEFINED CHECK_KEY)
  include(${CMAKE_CURRENT_LIST_DIR}/../../../cmake/pem_literal.cmake)
  update_check_package_key("${CHECK_KEY}" id)
  message("key id ${id}")
  return()
endif()

set(failures 0)
macro(fail what)
  message("FAIL ${what}")
  math(EXPR failures "${failures} + 1")
endmacro()
# The last run (its status and out) failed saying what the regular expression says.
macro(expect_refused what expected)
  if(status EQUAL 0 OR NOT out MATCHES "${expected}")
    fail("${what} passed, or was refused without \"${expected}\": ${out}")
  else()
    message("ok   ${what} is refused")
  endif()
endmacro()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
function(openssl)
  execute_process(COMMAND openssl ${ARGN} RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "openssl ${ARGN} failed: the test needs the openssl program")
  endif()
endfunction()
openssl(genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ${WORK}/p256.pem)
openssl(pkey -in ${WORK}/p256.pem -pubout -out ${WORK}/p256.pub)
openssl(genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out ${WORK}/p384.pem)
openssl(pkey -in ${WORK}/p384.pem -pubout -out ${WORK}/p384.pub)
openssl(genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out ${WORK}/rsa.pem)
openssl(pkey -in ${WORK}/rsa.pem -pubout -out ${WORK}/rsa.pub)
file(WRITE ${WORK}/garbage.pub "-----BEGIN PUBLIC KEY-----\nbm90IGEga2V5\n-----END PUBLIC KEY-----\n")

# KEY FILE, EXPECTED TEXT (a regular expression) of the message
set(key_cases
    "p384.pub" "is not an EC P-256 public key"
    "rsa.pub" "is not an EC P-256 public key"
    "p256.pem" "holds a private key"
    "garbage.pub" "cannot be read as a public key"
    "none.pub" "no such file")
list(LENGTH key_cases n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET key_cases ${i} key)
  list(GET key_cases ${j} expected)
  execute_process(COMMAND ${CMAKE_COMMAND} -DCHECK_KEY=${WORK}/${key} -P ${CMAKE_CURRENT_LIST_FILE}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "[ \t\n]+" " " out "${out}")
  expect_refused("the key ${key}" "${expected}")
endforeach()

# A configuration without tests, of the package tool alone unless it says otherwise.
function(configure name)
  file(REMOVE_RECURSE "${WORK}/${name}")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/${name} -G ${GENERATOR}
                          -DUPDATE_BUILD_UPDATER=OFF -DUPDATE_BUILD_TESTS=OFF ${ARGN}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  # cmake breaks its messages into lines of its own
  string(REGEX REPLACE "[ \t\n]+" " " out "${out}")
  set(status ${status} PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
endfunction()

configure(rsa -DUPDATE_PACKAGE_PUBLIC_KEY=${WORK}/rsa.pub)
expect_refused("a configuration with an RSA key" "rsa.pub is not an EC P-256 public key")

foreach(board 42 7x -1)
  configure(board -DUPDATE_BOARD_ID=${board})
  expect_refused("a configuration for the board id ${board}"
                 "UPDATE_BOARD_ID is \"${board}\": the updater has flash layouts for the boards 0 to 8 only")
endforeach()

configure(good -DUPDATE_PACKAGE_PUBLIC_KEY=${WORK}/p256.pub)
string(REGEX MATCH "key id ([0-9a-f]+)" printed "${out}")
set(printed "${CMAKE_MATCH_1}")
# The same key's id as fwpkg prints it when it signs with the private half.
file(WRITE ${WORK}/package.bin "any file")
execute_process(COMMAND ${FWPKG} sign --key ${WORK}/p256.pem ${WORK}/package.bin
                RESULT_VARIABLE signed OUTPUT_VARIABLE signer ERROR_VARIABLE signer)
string(REGEX MATCH "key ([0-9a-f]+)" from_fwpkg "${signer}")
set(from_fwpkg "${CMAKE_MATCH_1}")
file(READ ${WORK}/good/generated/base/build_key.h header)
if(NOT status EQUAL 0)
  fail("a P-256 key did not configure: ${out}")
elseif(NOT printed MATCHES "^[0-9a-f]+$" OR NOT printed STREQUAL from_fwpkg)
  fail("the configuration printed the key id \"${printed}\", fwpkg \"${from_fwpkg}\": ${out} ${signer}")
elseif(NOT header MATCHES "UPDATE_BUILD_PACKAGE_KEY_ID\\[\\] = \"${printed}\"")
  fail("the key id ${printed} is not the one built in: ${header}")
else()
  message("ok   a P-256 key configures, its id ${printed} printed, built in and fwpkg's")
endif()

# Without tests, the updater's tree has no benchmark either.
configure(updater -DUPDATE_BUILD_UPDATER=ON)
file(READ ${WORK}/updater/build.ninja ninja)
if(NOT status EQUAL 0)
  fail("the updater without tests did not configure: ${out}")
elseif(ninja MATCHES "\nbuild bench" OR NOT ninja MATCHES "\nbuild update:")
  fail("the updater's tree without tests has a benchmark, or no updater")
else()
  message("ok   UPDATE_BUILD_TESTS=OFF: the updater and no benchmark")
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} check(s) failed")
endif()
