# The built-in curl archive TWEK_KAVIX_CURL_ZIP: the system's libcurl and curl program, zipped at
# configure time and embedded in the station, with the library's MD5 compiled in beside it.
# CMake configures again when either file changes, so the archive and the MD5 stay in step with
# the library the station was built against.

find_library(MIRUN_SYSTEM_CURL_LIBRARY NAMES libcurl.so.4 REQUIRED)
find_program(MIRUN_CURL_PROGRAM curl REQUIRED)

function(mirun_make_curl_archive)
    # The symlink names the library; the archive holds the real file under the loader's name.
    file(REAL_PATH "${MIRUN_SYSTEM_CURL_LIBRARY}" library)
    file(REAL_PATH "${MIRUN_CURL_PROGRAM}" program)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
        "${MIRUN_SYSTEM_CURL_LIBRARY}" "${library}" "${MIRUN_CURL_PROGRAM}" "${program}")

    file(MD5 "${library}" library_md5)
    file(MD5 "${program}" program_md5)
    string(TOLOWER "${library_md5}" library_md5)

    set(folder "${PROJECT_BINARY_DIR}/generated/CurlArchive")
    set(archive "${folder}/TWEK_KAVIX_CURL_ZIP.zip")
    set(stamp "${folder}/inputs.md5")
    set(inputs "${library_md5} ${program_md5}")

    # A zip made twice from the same files differs in its time fields, so the inputs' checksums
    # decide whether to make it again: the station's object is rebuilt only when they change.
    set(current "")
    if(EXISTS "${stamp}" AND EXISTS "${archive}")
        file(READ "${stamp}" current)
    endif()
    if(NOT current STREQUAL inputs)
        set(staging "${folder}/staging")
        file(REMOVE_RECURSE "${staging}")
        file(MAKE_DIRECTORY "${staging}")
        file(COPY_FILE "${library}" "${staging}/libcurl.so.4")
        file(COPY_FILE "${program}" "${staging}/curl")
        file(REMOVE "${archive}.part")
        execute_process(
            COMMAND "${CMAKE_COMMAND}" -E tar cf "${archive}.part" --format=zip
                    "--mtime=1980-01-01 00:00:00 UTC" libcurl.so.4 curl
            WORKING_DIRECTORY "${staging}"
            RESULT_VARIABLE result)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "Cannot make the built-in curl archive: ${result}")
        endif()
        file(RENAME "${archive}.part" "${archive}")
        file(REMOVE_RECURSE "${staging}")
        file(WRITE "${stamp}" "${inputs}")
        message(STATUS "Built-in curl archive from ${library} (MD5 ${library_md5})")
    endif()

    file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/generated/CurlArchiveBuild.h" CONTENT [[
#pragma once

// Made by cmake/CurlArchive.cmake from @library@.
#define MIRUN_CURL_ARCHIVE_FILE "@archive@"

namespace mirun {
inline constexpr char kBuiltInCurlMD5[] = "@library_md5@";
}  // namespace mirun
]] @ONLY)

    set(MIRUN_CURL_ARCHIVE_FILE "${archive}" PARENT_SCOPE)
endfunction()

# The source that embeds the archive with .incbin: the compiler's dependency scan cannot see
# the included file, so it is named here.
function(mirun_embed_curl_archive source)
    mirun_make_curl_archive()
    set_property(SOURCE "${source}" APPEND PROPERTY OBJECT_DEPENDS "${MIRUN_CURL_ARCHIVE_FILE}")
endfunction()
