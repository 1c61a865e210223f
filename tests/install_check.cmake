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
if(NOT installed STREQUAL "bin/teq;lib/systemd/system/teq-metrics@.service;lib/systemd/system/teq-metrics@.timer;lib/systemd/system/teq-screen@.service;lib/systemd/system/teq-screen@.timer;share/bash-completion/completions/teq;share/doc/teq/KEPT-ON-PURPOSE.md;share/doc/teq/README.md;share/doc/teq/changelog.gz;share/doc/teq/copyright;share/doc/teq/examples/sample-bbs/CONFIG.DAT;share/doc/teq/examples/sample-bbs/DATA/BBSDATA.IND;share/doc/teq/examples/sample-bbs/DATA/BBSDATA.NET;share/doc/teq/examples/sample-bbs/DATA/CALLOUT.NET;share/doc/teq/examples/sample-bbs/DATA/CONTACT.NET;share/doc/teq/examples/sample-bbs/DATA/DEAD.NET;share/doc/teq/examples/sample-bbs/DATA/STATUS.DAT;share/doc/teq/examples/teq.nagios.cfg;share/doc/teq/examples/teq.rules.yml;share/doc/teq/examples/teq.schema.json;share/man/man1/teq.1.gz")
  message(FATAL_ERROR "installed: ${installed}")
endif()
# Each service starts the program that this install put in place.
foreach(unit teq-screen@.service teq-metrics@.service)
  file(STRINGS ${root}/lib/systemd/system/${unit} starts REGEX "^ExecStart=")
  if(NOT starts MATCHES "^ExecStart=${root}/bin/teq ")
    message(FATAL_ERROR "${unit} starts another program: ${starts}")
  endif()
endforeach()
# Every shipped file that runs the program or names its examples names them
# under this prefix, and none under the package's (/usr); the manual's line
# that names both on purpose stays.
execute_process(COMMAND gzip -dc ${root}/share/man/man1/teq.1.gz OUTPUT_VARIABLE manual
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the installed manual page does not unpack")
endif()
file(READ ${root}/share/doc/teq/examples/teq.nagios.cfg nagios)
file(READ ${root}/share/doc/teq/examples/teq.rules.yml rules)
file(READ ${root}/lib/systemd/system/teq-metrics@.service metrics_unit)
foreach(named manual nagios rules metrics_unit)
  foreach(other "/usr/bin/teq " "/usr/share/doc/teq/")
    string(FIND "${${named}}" "${other}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "the installed ${named} names ${other}")
    endif()
  endforeach()
endforeach()
foreach(expected "manual;${root}/share/doc/teq/examples/sample\\-bbs"
                 "manual;* * * * ${root}/bin/teq \\-\\-read" "manual;.B /usr/bin/teq\n"
                 "nagios;command_line  ${root}/bin/teq --check"
                 "nagios;NOPASSWD: ${root}/bin/teq --check" "nagios;cp ${root}/share/doc/teq/examples/"
                 "nagios;after /usr/bin/sudo -n")
  list(GET expected 0 named)
  list(GET expected 1 text)
  string(FIND "${${named}}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the installed ${named} lacks ${text}")
  endif()
endforeach()
# Into /usr, as the package has it, the files are the sources' own, and the
# manual page the same bytes that gzip -9n makes of them.
set(package ${BUILD}/install-check-package)
file(REMOVE_RECURSE ${package})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${package}
                        ${CMAKE_COMMAND} --install ${BUILD} --prefix /usr
                RESULT_VARIABLE failed OUTPUT_QUIET)
execute_process(COMMAND gzip -9n -c ${SOURCE}/teq.1 OUTPUT_FILE ${package}/source-teq.1.gz)
foreach(pair "usr/share/man/man1/teq.1.gz;source-teq.1.gz"
             "usr/share/doc/teq/examples/teq.nagios.cfg;${SOURCE}/packaging/teq.nagios.cfg"
             "usr/lib/systemd/system/teq-screen@.service;${SOURCE}/packaging/teq-screen@.service")
  list(GET pair 0 installed_file)
  list(GET pair 1 source_file)
  if(NOT IS_ABSOLUTE ${source_file})
    set(source_file ${package}/${source_file})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${package}/${installed_file}
                          ${source_file} RESULT_VARIABLE differs)
  if(failed OR differs)
    message(FATAL_ERROR "installed into /usr, ${installed_file} is not the source's")
  endif()
endforeach()
file(REMOVE_RECURSE ${package})
# The copyright grants LICENSE's licence in Debian's form: its License
# paragraph is LICENSE's text from the grant on, each line indented by one
# blank and an empty line written as " .".
file(READ ${root}/share/doc/teq/copyright copyright)
file(READ ${SOURCE}/LICENSE licence)
string(FIND "${licence}" "Permission is hereby granted" grant)
if(grant EQUAL -1)
  message(FATAL_ERROR "LICENSE grants nothing")
endif()
string(SUBSTRING "${licence}" ${grant} -1 licence)
string(STRIP "${licence}" licence)
string(REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " licence "${licence}")
string(FIND "${copyright}" "\nLicense: Expat\n ${licence}\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the copyright does not grant LICENSE's licence as License: Expat")
endif()
file(REMOVE_RECURSE ${root})
