cmake_policy(VERSION 3.25)
# Checks that every include of one component's headers by another points downwards.
# ROOT: the project's source folder. RULES: "<component>:<lower>,<lower>" per component (lowers
# are followed transitively). Test folders are not checked; the folders inside a component are
# checked by TeskLayering.cmake. Includes are read as there, through COMPILER, COMMANDS and WORK.
include(${CMAKE_CURRENT_LIST_DIR}/TeskLayerRules.cmake)
tesk_layer_rules("${RULES}" component)

set(mirrors "")
set(read "")
foreach(component IN LISTS component_layers)
    list(APPEND mirrors ${component}=${ROOT}/${component})
    file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/${component}/*)
    list(FILTER sources EXCLUDE REGEX "(^|/)tests/")
    list(APPEND read ${sources})
endforeach()
tesk_read_includes(read ${ROOT} "${mirrors}" "${read}")

set(failures ${read_failures})
foreach(source IN LISTS read)
    string(REGEX MATCH "^[^/]+" component "${source}")
    set(allowed ${component_allowed_${component}})
    string(MD5 key "${source}")
    foreach(line IN LISTS read_unread_${key})
        list(APPEND failures "${source}: an include the compiler cannot read: ${line}")
    endforeach()
    foreach(included IN LISTS read_includes_${key})
        if(included MATCHES "^([a-z]+)/" AND CMAKE_MATCH_1 IN_LIST component_layers
           AND NOT CMAKE_MATCH_1 IN_LIST allowed)
            list(APPEND failures "${source} includes ${included}")
        endif()
    endforeach()
endforeach()

if(failures)
    # One failure a line, indented so that the message keeps it whole.
    list(JOIN failures "\n  " text)
    message(FATAL_ERROR "component layering broken:\n  ${text}")
endif()
