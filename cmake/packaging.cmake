# Install rules and packages: a Debian package for the Linux builds, a .zip for the Windows
# builds, a source archive. Packages of one commit are byte for byte the same whenever they are
# made: every time stamp in them is SOURCE_DATE_EPOCH, the commit's time unless set otherwise.
include(GNUInstallDirs)

set(ZEMBAL_PACKAGE_MAINTAINER "The zembal developers <zembal@example.org>"
    CACHE STRING "The Maintainer of the Debian package, as Name <address>")

if(WIN32)
    # What a Windows user unpacks: the program, the README and the licence, side by side.
    install(TARGETS zembal RUNTIME DESTINATION .)
    install(FILES README.md LICENSE DESTINATION .)
else()
    install(TARGETS zembal RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

    # The manual page and the changelog compressed as Debian installs them, without a name or a
    # time stamp in the gzip header.
    set(packaging ${CMAKE_BINARY_DIR}/packaging)
    configure_file(packaging/changelog.in ${packaging}/changelog @ONLY)
    foreach(file man/zembal.1 ${packaging}/changelog)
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

    # The licence as a machine-readable Debian copyright file.
    file(STRINGS LICENSE license_lines)
    list(SUBLIST license_lines 4 -1 license_lines)  # after the title and the copyright line
    set(license_text "")
    foreach(line IN LISTS license_lines)
        if(line STREQUAL "")
            string(APPEND license_text " .\n")
        else()
            string(APPEND license_text " ${line}\n")
        endif()
    endforeach()
    file(WRITE ${packaging}/copyright
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
        "Upstream-Name: zembal\n\n"
        "Files: *\n"
        "Copyright: 2026 The zembal developers\n"
        "License: Expat\n\n"
        "License: Expat\n"
        "${license_text}")
    install(FILES ${packaging}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# The time every package's files carry: the commit's, where the sources are a git checkout.
set(ZEMBAL_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(ZEMBAL_SOURCE_DATE_EPOCH STREQUAL "")
    execute_process(COMMAND git log -1 --format=%ct
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
        OUTPUT_VARIABLE ZEMBAL_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
        ERROR_QUIET RESULT_VARIABLE git_failed)
    if(git_failed OR ZEMBAL_SOURCE_DATE_EPOCH STREQUAL "")
        set(ZEMBAL_SOURCE_DATE_EPOCH 1798502400)  # 2026-12-29, for sources outside git
    endif()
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
if(WIN32)
    set(CPACK_GENERATOR ZIP)
else()
    set(CPACK_GENERATOR DEB)
endif()

# A source archive holds the sources and nothing built or kept by git.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME zembal-${PROJECT_VERSION})
set(CPACK_SOURCE_IGNORE_FILES "/build/" "/\\\\.git/" "/\\\\.cache/" "~$" "\\\\.swp$")
include(CPack)
