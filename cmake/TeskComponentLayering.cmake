cmake_policy(SET CMP0057 NEW)
cmake_policy(SET CMP0007 NEW)
# Checks that every include of one component's headers by another points downwards.
# ROOT: the project's source folder. RULES: "<component>:<lower>,<lower>" per component (lowers
# are followed transitively). Test folders are not checked; the folders inside a component are
# checked by TeskLayering.cmake.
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
        file(STRINGS ${ROOT}/${source} includes REGEX "^#include \"[a-z]+/")
        foreach(line IN LISTS includes)
            if(line MATCHES "^#include \"([a-z]+)/" AND CMAKE_MATCH_1 IN_LIST component_layers
               AND NOT CMAKE_MATCH_1 IN_LIST allowed)
                list(APPEND failures "${source}: ${line}")
            endif()
        endforeach()
    endforeach()
endforeach()

if(failures)
    list(JOIN failures "\n" text)
    message(FATAL_ERROR "component layering broken:\n${text}")
endif()
