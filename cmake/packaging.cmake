# Install rules and packages: a Debian package for the Linux builds, a .zip for the Windows
# builds, a source archive. Packages of one commit are byte for byte the same whenever they are
# made: every time stamp in them is SOURCE_DATE_EPOCH, the commit's time unless set otherwise.
include(GNUInstallDirs)

set(ZEMBAL_PACKAGE_MAINTAINER "The zembal developers <zembal@example.org>"
    CACHE STRING "The Maintainer of the Debian package, as Name <address>")

if(WIN32)
    # What a Windows user unpacks: the program, the README and the licence, side by side, and the
    # reference in doc/, where the README's links find it.
    install(TARGETS zembal RUNTIME DESTINATION .)
    install(FILES README.md LICENSE DESTINATION .)
    install(FILES ${ZEMBAL_REFERENCE_DOCS} DESTINATION doc)
else()
    install(TARGETS zembal RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The documentation as Debian installs it: the manual page and the changelog compressed, without
# a name or a time stamp in the gzip header, the user's documents (the README and doc/*.md, side
# by side), and the licence as a machine-readable copyright file. BUILDING.md and CONTRIBUTING.md
# are for those who hold the sources, and stay with them. Off where the packaging installs these
# itself (debhelper does, from debian/), so that no second compressed copy is installed.
option(ZEMBAL_INSTALL_DOCS "Install the manual page, the user's documents, copyright and changelog" ON)
if(ZEMBAL_INSTALL_DOCS AND NOT WIN32)
    install(FILES ${ZEMBAL_USER_DOCS} debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
    set(packaging ${CMAKE_BINARY_DIR}/packaging)
    # Made now: Ninja makes an output's directory before its command runs, Make does not.
    file(MAKE_DIRECTORY ${packaging})
    foreach(file man/zembal.1 debian/changelog)
        get_filename_component(name ${file} NAME)
        add_custom_command(OUTPUT ${packaging}/${name}.gz
            COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${packaging}/${name}.gz
                    -P ${CMAKE_SOURCE_DIR}/cmake/gzip.cmake
            DEPENDS ${file} ${CMAKE_SOURCE_DIR}/cmake/gzip.cmake
            WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
            VERBATIM)
    endforeach()
    add_custom_target(zembal_docs ALL DEPENDS ${packaging}/zembal.1.gz ${packaging}/changelog.gz)
    install(FILES ${packaging}/zembal.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${packaging}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# The time of the latest entry of debian/changelog, in seconds since 1970, into `variable`.
function(changelog_epoch variable)
    file(STRINGS ${CMAKE_SOURCE_DIR}/debian/changelog trailer REGEX "^ -- " LIMIT_COUNT 1)
    set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    if(NOT trailer MATCHES
       ", ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ([0-9]+):([0-9]+):([0-9]+) ([+-])([0-9][0-9])([0-9][0-9])")
        message(FATAL_ERROR "debian/changelog: no date in its latest entry")
    endif()
    foreach(field RANGE 1 9)
        set(f${field} "${CMAKE_MATCH_${field}}")
    endforeach()
    # (Leading zeros dropped: math() may read them as octal.)
    foreach(field 1 3 4 5 6 8 9)
        string(REGEX REPLACE "^0+([0-9])" "\\1" f${field} "${f${field}}")
    endforeach()
    set(day ${f1})
    set(year ${f3})
    set(seconds "${f4} * 3600 + ${f5} * 60 + ${f6}")
    set(offset "${f8} * 3600 + ${f9} * 60")
    if(f7 STREQUAL "-")
        set(offset "0 - (${offset})")
    endif()
    list(FIND months ${f2} month)
    math(EXPR month "${month} + 1")
    # Days since 1970-01-01 of a date in the proleptic Gregorian calendar, with March as the
    # first month of the year, so that a leap day falls at the year's end.
    if(month LESS_EQUAL 2)
        math(EXPR year "${year} - 1")
        math(EXPR shifted "${month} + 9")
    else()
        math(EXPR shifted "${month} - 3")
    endif()
    math(EXPR era "${year} / 400")
    math(EXPR of_era "${year} - ${era} * 400")
    math(EXPR of_year "(153 * ${shifted} + 2) / 5 + ${day} - 1")
    math(EXPR days
         "${era} * 146097 + ${of_era} * 365 + ${of_era} / 4 - ${of_era} / 100 + ${of_year} - 719468")
    math(EXPR epoch "${days} * 86400 + ${seconds} - (${offset})")
    set(${variable} ${epoch} PARENT_SCOPE)
endfunction()

# The time every package's files carry: the commit's, where the sources are a git checkout, else
# the latest changelog entry's.
set(ZEMBAL_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(ZEMBAL_SOURCE_DATE_EPOCH STREQUAL "" AND EXISTS ${CMAKE_SOURCE_DIR}/.git)
    execute_process(COMMAND git log -1 --format=%ct
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
        OUTPUT_VARIABLE ZEMBAL_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
        ERROR_QUIET)
endif()
if(NOT ZEMBAL_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    changelog_epoch(ZEMBAL_SOURCE_DATE_EPOCH)  # sources outside git: the release's date
endif()
configure_file(cmake/cpack-project-config.cmake.in ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake
    @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)

set(CPACK_PACKAGE_NAME zembal)
set(CPACK_PACKAGE_VENDOR "The zembal developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "zembal reads text line by line, from a named file or standard input, and\n\
writes every line reflowed into pieces between a minimum and a maximum length,\n\
72 and 80 unless the command line says otherwise.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY zembal)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZEMBAL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The RPM: the same files, and the licence where Fedora keeps licences, a component that no
# other install takes (see cpack-project-config.cmake.in). rpmbuild takes its build time and the
# files' times from SOURCE_DATE_EPOCH, and a fixed build host, so that two builds of a commit
# agree.
if(NOT WIN32)
    install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/licenses/zembal
            COMPONENT rpm_license EXCLUDE_FROM_ALL)
endif()
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE "MIT AND Unicode-DFS-2016")
set(CPACK_RPM_PACKAGE_GROUP "Applications/Text")
set(CPACK_RPM_PACKAGE_SUMMARY "Text filter that reflows every line into pieces between two lengths")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1 /usr/share/licenses)
set(CPACK_RPM_PACKAGE_AUTOREQPROV ON)
set(CPACK_RPM_SPEC_MORE_DEFINE "%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define _buildhost reproducible
%define packager ${ZEMBAL_PACKAGE_MAINTAINER}")
if(WIN32)
    set(CPACK_GENERATOR ZIP)
else()
    set(CPACK_GENERATOR DEB)
endif()

# A source archive holds the files the commit tracks (see cpack-project-config.cmake.in).
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME zembal-${PROJECT_VERSION})
include(CPack)
