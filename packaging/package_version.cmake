# Read by cpack before it packages: the package's version from `git describe`, so a package built
# later from another commit says so without a new cmake run.
#
# A release tag vX.Y gives X.Y, and X.Y+gitN.gHASH N commits after it; without a tag the project's
# version with ~ (sorts before the release itself): 0.1~gitN.gHASH, N counting every commit.
if(NOT DEFINED PB_PACKAGE_VERSION)
    set(base "${CPACK_PB_BASE_VERSION}")
    set(PB_PACKAGE_VERSION "${base}")
    execute_process(COMMAND git describe --tags --long --match "v[0-9]*"
                    WORKING_DIRECTORY "${CPACK_PB_SOURCE_DIR}"
                    OUTPUT_VARIABLE described RESULT_VARIABLE described_status
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(described_status EQUAL 0 AND described MATCHES "^v([0-9][0-9A-Za-z.+~]*)-([0-9]+)-g([0-9a-f]+)$")
        if(CMAKE_MATCH_2 EQUAL 0)
            set(PB_PACKAGE_VERSION "${CMAKE_MATCH_1}")
        else()
            set(PB_PACKAGE_VERSION "${CMAKE_MATCH_1}+git${CMAKE_MATCH_2}.g${CMAKE_MATCH_3}")
        endif()
    else()
        execute_process(COMMAND git describe --always --abbrev=7
                        WORKING_DIRECTORY "${CPACK_PB_SOURCE_DIR}"
                        OUTPUT_VARIABLE commit RESULT_VARIABLE commit_status
                        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        execute_process(COMMAND git rev-list --count HEAD
                        WORKING_DIRECTORY "${CPACK_PB_SOURCE_DIR}"
                        OUTPUT_VARIABLE count RESULT_VARIABLE count_status
                        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(commit_status EQUAL 0 AND count_status EQUAL 0 AND commit MATCHES "^[0-9a-f]+$")
            set(PB_PACKAGE_VERSION "${base}~git${count}.g${commit}")
        endif()
    endif()
    # The commit's time dates the changelog entry, so one commit always gives the same package.
    execute_process(COMMAND git log -1 --format=%ct
                    WORKING_DIRECTORY "${CPACK_PB_SOURCE_DIR}"
                    OUTPUT_VARIABLE PB_PACKAGE_EPOCH RESULT_VARIABLE epoch_status
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT epoch_status EQUAL 0)
        string(TIMESTAMP PB_PACKAGE_EPOCH "%s" UTC)
    endif()
endif()
set(CPACK_PACKAGE_VERSION "${PB_PACKAGE_VERSION}")
# The commit's time also stamps every file of the package (CPack reads SOURCE_DATE_EPOCH).
set(ENV{SOURCE_DATE_EPOCH} "${PB_PACKAGE_EPOCH}")
set(CPACK_DEBIAN_PACKAGE_VERSION "${PB_PACKAGE_VERSION}")
