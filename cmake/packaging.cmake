# The install rules and the packages: a Debian package on Linux, a ZIP
# archive for Windows. Included from the top-level CMakeLists.txt.
include(GNUInstallDirs)
if(WIN32)
  install(TARGETS teq RUNTIME DESTINATION .)
  # The release archive: teq.exe, the licence, the README and the manual as
  # plain text. col -b takes out the overstrikes that grotty still makes for
  # bold and underlined words, so that Notepad shows plain words.
  find_program(GROFF groff REQUIRED)
  find_program(COL col REQUIRED)
  add_custom_command(OUTPUT teq.txt
    COMMAND ${GROFF} -man -Tascii -P-cbu ${PROJECT_SOURCE_DIR}/teq.1 | ${COL} -b > teq.txt
    DEPENDS teq.1 VERBATIM)
  add_custom_target(manual_text ALL DEPENDS teq.txt)
  install(FILES LICENSE README.md KEPT-ON-PURPOSE.md ${CMAKE_BINARY_DIR}/teq.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
else()
  install(TARGETS teq RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The changelog goes out compressed, as Debian has it; the manual page
  # too, written at install time with the paths of the prefix.
  add_custom_command(OUTPUT changelog.gz
    COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > changelog.gz
    DEPENDS packaging/changelog VERBATIM)
  add_custom_target(compressed_docs ALL DEPENDS changelog.gz)
  # The files that name the program or its examples name them where this
  # install puts them: /usr/bin/teq and /usr/share/doc/teq/examples/ in the
  # package, /usr/local/... after an install into /usr/local.
  set(TEQ_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING
      "Where the systemd units go, relative to the prefix")
  set(installed ${CMAKE_BINARY_DIR}/installed)
  install(CODE "
    set(TEQ_BIN \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/teq\")
    set(TEQ_DOC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\")
    set(TEQ_SOURCE \"${PROJECT_SOURCE_DIR}\")
    set(TEQ_OUT \"${installed}\")
    set(FILES teq.1 packaging/teq-screen@.service packaging/teq-metrics@.service
              packaging/teq.nagios.cfg packaging/teq.rules.yml)
    include(\"${PROJECT_SOURCE_DIR}/cmake/installed_paths.cmake\")")
  install(FILES ${installed}/teq.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The copyright holds the licence in Debian's form; the manual page sends
  # the reader to the README and to KEPT-ON-PURPOSE.md.
  install(FILES packaging/copyright ${CMAKE_BINARY_DIR}/changelog.gz README.md KEPT-ON-PURPOSE.md
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # Completion for every option and format; the systemd units, a screen and
  # a metrics template, each with its timer, whose instance names a BBS;
  # alert rules for Prometheus, the JSON Schema of --json and Nagios's
  # command and service template.
  install(FILES packaging/teq.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME teq)
  install(FILES ${installed}/teq-screen@.service packaging/teq-screen@.timer
                ${installed}/teq-metrics@.service packaging/teq-metrics@.timer
          DESTINATION ${TEQ_SYSTEMD_UNIT_DIR})
  install(FILES ${installed}/teq.rules.yml packaging/teq.schema.json ${installed}/teq.nagios.cfg
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
  # The sample BBS directory, to try the installed program on; mkbbs
  # writes it from its description, as for run-sample.
  set(sample_bbs ${CMAKE_BINARY_DIR}/examples/sample-bbs)
  add_custom_command(OUTPUT ${sample_bbs}/CONFIG.DAT
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${sample_bbs}
    COMMAND mkbbs ${PROJECT_SOURCE_DIR}/sample/bbs.txt ${sample_bbs}
    DEPENDS mkbbs sample/bbs.txt VERBATIM)
  add_custom_target(sample_bbs ALL DEPENDS ${sample_bbs}/CONFIG.DAT)
  install(DIRECTORY ${sample_bbs} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
endif()

# A packager names the real maintainer and homepage when configuring,
# without editing files.
set(TEQ_MAINTAINER "TEQ developers <teq@example.org>" CACHE STRING
    "The package's maintainer, as \"Name <address>\"")
set(TEQ_HOMEPAGE "https://example.org/teq" CACHE STRING "The package's homepage")
set(CPACK_PACKAGE_NAME teq)
set(CPACK_PACKAGE_CONTACT "${TEQ_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "shows the network data waiting to go out from a BBS")
# The extended description; CPack puts the summary above it and indents it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "TEQ is for the operator of a bulletin-board system that exchanges mail
over a store-and-forward network. Started in the BBS's main directory, it
reads the host's own data files and prints a boxed, coloured table of the
bytes of network data that wait to go out to each system the BBS calls,
and the size of DEAD.NET.
.
Without options its output is the DOS program's byte for byte, ANSI colour
and code page 437 included, so that it can be redirected into a screen
file shown to callers. Options point it at a BBS, write the screen file
safely, read files it may not write, map DOS drive letters, choose the
character set, and give the rows with the systems' names as a plain list,
as JSON or as metrics for monitoring.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TEQ_HOMEPAGE}")
set(CPACK_STRIP_FILES ON)
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
# File times in the packages come from SOURCE_DATE_EPOCH, else from the last
# commit, so that the same commit gives the same package.
set(CPACK_TEQ_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack-options.cmake)
include(CPack)
