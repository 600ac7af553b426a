# cmake -DBUILD=TREE -DROOT=DIR -DEXPECTED=PATH -DBUILT=FILE -P install_contents.cmake
# Installs TREE into the empty root DIR with the prefix /usr and fails unless
# the root then holds exactly the one file PATH, byte for byte the built FILE.
file(REMOVE_RECURSE "${ROOT}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env "DESTDIR=${ROOT}" ${CMAKE_COMMAND} --install "${BUILD}" --prefix /usr
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD} failed (${status}):\n${out}")
endif()
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${ROOT}" "${ROOT}/*")
if(NOT installed STREQUAL EXPECTED)
  message(FATAL_ERROR "the install put \"${installed}\" into the root; it should be \"${EXPECTED}\" alone")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${ROOT}/${EXPECTED}" "${BUILT}" RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "${ROOT}/${EXPECTED} is not the built ${BUILT}")
endif()
file(REMOVE_RECURSE "${ROOT}")
