# A subsystem library is one static library made of every source file of the theme folders it
# names (FOLDERS, below the current folder, each with its subfolders), or of the whole current
# folder when it names none. A program's main.cpp is never part of one.
function(mirun_subsystem_library name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "FOLDERS")
    set(patterns)
    if(arg_FOLDERS)
        foreach(folder IN LISTS arg_FOLDERS)
            list(APPEND patterns ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.h)
        endforeach()
    else()
        set(patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    endif()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${patterns})
    list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
endfunction()

# Fails the configuration when a source file of the current folder belongs to none of the named
# libraries: a new theme folder must be given to one.
function(mirun_every_source_in)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
    foreach(library IN LISTS ARGN)
        get_target_property(claimed ${library} SOURCES)
        list(REMOVE_ITEM sources ${claimed})
    endforeach()
    if(sources)
        list(JOIN sources "\n  " unclaimed)
        message(FATAL_ERROR "Sources in no library (add their folder to one):\n  ${unclaimed}")
    endif()
endfunction()
