cmake_policy(SET CMP0057 NEW)
cmake_policy(SET CMP0007 NEW)
# Checks that every include of one component's headers by another points downwards.
# ROOT: the project's source folder. RULES: "<component>:<lower>,<lower>" per component (lowers
# are followed transitively). Test folders are not checked; the folders inside a component are
# checked by TeskLayering.cmake. Includes are read as the compiler finds them, whatever their spelling.
include(${CMAKE_CURRENT_LIST_DIR}/TeskLayerRules.cmake)
tesk_layer_rules("${RULES}" component)

set(failures "")
foreach(component IN LISTS component_layers)
    set(allowed ${component_allowed_${component}})

    file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/${component}/*.hpp ${ROOT}/${component}/*.cpp)
    foreach(source IN LISTS sources)
        if(source MATCHES "(^|/)tests/")
            continue()
        endif()
        tesk_read_includes(${ROOT}/${source} ${source} includes unread)
        foreach(line IN LISTS unread)
            list(APPEND failures "${source}: an include named by a macro cannot be checked: ${line}")
        endforeach()
        foreach(included IN LISTS includes)
            if(included MATCHES "^([a-z]+)/" AND CMAKE_MATCH_1 IN_LIST component_layers
               AND NOT CMAKE_MATCH_1 IN_LIST allowed)
                list(APPEND failures "${source} includes ${included}")
            endif()
        endforeach()
    endforeach()
endforeach()

if(failures)
    # One failure a line, indented so that the message keeps it whole.
    list(JOIN failures "\n  " text)
    message(FATAL_ERROR "component layering broken:\n  ${text}")
endif()
