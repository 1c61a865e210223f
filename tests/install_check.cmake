# Installs the build into a scratch root and checks what arrives there.
set(root ${BUILD}/install-check)
file(REMOVE_RECURSE ${root})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${root}
                RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
  message(FATAL_ERROR "install failed")
endif()
file(GLOB_RECURSE installed RELATIVE ${root} ${root}/*)
list(SORT installed)
if(NOT installed STREQUAL "bin/teq;share/bash-completion/completions/teq;share/doc/teq/changelog.gz;share/doc/teq/copyright;share/doc/teq/examples/teq.rules.yml;share/doc/teq/examples/teq.schema.json;share/doc/teq/examples/teq.service;share/doc/teq/examples/teq.timer;share/man/man1/teq.1.gz")
  message(FATAL_ERROR "installed: ${installed}")
endif()
file(REMOVE_RECURSE ${root})
