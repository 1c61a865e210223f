# Run at install time (install(CODE)): the shipped files that name the
# program or its examples, with the paths of the prefix they are installed
# under. The sources name the package's, /usr/bin/teq and
# /usr/share/doc/teq/, so an install into /usr writes them unchanged.
# Only a run of the program ("/usr/bin/teq " and its options) is rewritten:
# text that names the package's path beside a source install's stays.
#
# In: TEQ_BIN and TEQ_DOC (the installed program and documents directory),
# TEQ_SOURCE, TEQ_OUT (where the rewritten files go) and FILES, paths
# relative to TEQ_SOURCE. teq.1 is written gzipped, as teq.1.gz.
foreach(name IN LISTS FILES)
  file(READ "${TEQ_SOURCE}/${name}" text)
  string(REPLACE "/usr/bin/teq " "${TEQ_BIN} " text "${text}")
  string(REPLACE "/usr/share/doc/teq/" "${TEQ_DOC}/" text "${text}")
  get_filename_component(base "${name}" NAME)
  file(WRITE "${TEQ_OUT}/${base}" "${text}")
  if(base STREQUAL "teq.1")
    # -n: no name or time in the header, so that the same text gives the
    # same bytes, and the package stays reproducible.
    execute_process(COMMAND gzip -9n -c "${TEQ_OUT}/teq.1" OUTPUT_FILE "${TEQ_OUT}/teq.1.gz"
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "gzip of the manual page failed")
    endif()
  endif()
endforeach()
