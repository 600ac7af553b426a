# The build settings of the recorder's updater, checked when the tree is
# configured: a setting the updater cannot work with fails here, with what
# is wrong, instead of making a recorder that fails at run time.
#
# UPDATE_BOARD_ID must name one of the updater's board layouts (the boards
# 0 to UPDATE_BOARD_COUNT - 1 of src/flash/layout.h). UPDATE_PACKAGE_PUBLIC_KEY,
# when set, must be an EC P-256 public key in PEM form; its key id is printed
# and set in UPDATE_PACKAGE_KEY_ID (empty without a key).
include(${CMAKE_CURRENT_LIST_DIR}/pem_literal.cmake)

file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../src/flash/layout.h" board_count_line REGEX "UPDATE_BOARD_COUNT = [0-9]+")
string(REGEX MATCH "UPDATE_BOARD_COUNT = ([0-9]+)" board_count_line "${board_count_line}")
set(board_count "${CMAKE_MATCH_1}")
if(NOT board_count MATCHES "^[0-9]+$")
  message(FATAL_ERROR "src/flash/layout.h no longer says UPDATE_BOARD_COUNT: cannot check UPDATE_BOARD_ID")
endif()
math(EXPR last_board "${board_count} - 1")
if(NOT UPDATE_BOARD_ID MATCHES "^[0-9]+$" OR UPDATE_BOARD_ID GREATER last_board)
  message(FATAL_ERROR "UPDATE_BOARD_ID is \"${UPDATE_BOARD_ID}\": the updater has flash layouts for the boards "
                      "0 to ${last_board} only")
endif()

set(UPDATE_PACKAGE_KEY_ID "")
if(UPDATE_PACKAGE_PUBLIC_KEY)
  get_filename_component(UPDATE_PACKAGE_KEY_FILE "${UPDATE_PACKAGE_PUBLIC_KEY}" ABSOLUTE)
  update_check_package_key("${UPDATE_PACKAGE_KEY_FILE}" UPDATE_PACKAGE_KEY_ID)
  message(STATUS "Package key: ${UPDATE_PACKAGE_KEY_FILE}, EC P-256, key id ${UPDATE_PACKAGE_KEY_ID}: "
                 "the updater installs only packages signed with its private half")
else()
  message(STATUS "Package key: none (UPDATE_PACKAGE_PUBLIC_KEY is empty): the updater asks for no signature")
endif()
message(STATUS "Board: ${UPDATE_BOARD_ID}")
