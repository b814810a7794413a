# The source folders stack bottom-up, and nothing includes a folder above its
# own: core/ (pure types, no JUCE), engine/, analysis/, shell/ (the plug-in),
# editor/. Run as: cmake -DLUMO_SOURCE_DIR=<repo>/source -P Layering.cmake
# Fails, naming each file and include, where one runs upward or where core/
# reaches for JUCE.

set(layers core engine analysis shell editor)
set(failures "")

foreach(layer IN LISTS layers)
    list(FIND layers ${layer} rank)
    file(GLOB files "${LUMO_SOURCE_DIR}/${layer}/*.h" "${LUMO_SOURCE_DIR}/${layer}/*.cpp")
    foreach(file IN LISTS files)
        file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include")
        get_filename_component(name "${file}" NAME)
        foreach(line IN LISTS includes)
            if(line MATCHES "#[ \t]*include[ \t]*[\"<]([^\">]+)[\">]")
                set(target "${CMAKE_MATCH_1}")
                # Relative includes name their folder through "../".
                string(REGEX REPLACE "^(\\.\\./)+" "" target "${target}")
                if(target MATCHES "^([a-z]+)/")
                    list(FIND layers ${CMAKE_MATCH_1} targetRank)
                    if(targetRank GREATER rank)
                        list(APPEND failures "${layer}/${name} includes ${target}")
                    endif()
                endif()
                if(layer STREQUAL "core" AND target MATCHES "^juce")
                    list(APPEND failures "${layer}/${name} includes ${target}")
                endif()
            endif()
        endforeach()
    endforeach()
endforeach()

if(failures)
    list(JOIN failures "\n  " text)
    message(FATAL_ERROR "includes that run upward:\n  ${text}")
endif()
message(STATUS "no include runs upward")
