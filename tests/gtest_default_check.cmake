# Configures the sources as a machine without GoogleTest would (every find
# rooted where nothing lies): the tests default to OFF with a notice naming
# the package, and asking for them fails.
set(hide -DCMAKE_FIND_ROOT_PATH=/nonexistent -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY
         -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY)
set(scratch ${BUILD}/no-gtest-check)
foreach(ask "" -DTEQ_TESTS=ON)
  file(REMOVE_RECURSE ${scratch})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${scratch} ${hide} ${ask}
                  RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(ask STREQUAL "")
    if(failed)
      message(FATAL_ERROR "without GoogleTest the configure fails:\n${out}${err}")
    endif()
    if(NOT err MATCHES "TEQ_TESTS is OFF: [^\n]*libgtest-dev")
      message(FATAL_ERROR "without GoogleTest no notice names libgtest-dev:\n${err}")
    endif()
    file(STRINGS ${scratch}/CMakeCache.txt cached REGEX "^TEQ_TESTS:")
    if(NOT cached STREQUAL "TEQ_TESTS:BOOL=OFF")
      message(FATAL_ERROR "without GoogleTest the cache holds ${cached}")
    endif()
  elseif(NOT failed)
    message(FATAL_ERROR "-DTEQ_TESTS=ON configures without GoogleTest")
  endif()
endforeach()
file(REMOVE_RECURSE ${scratch})
