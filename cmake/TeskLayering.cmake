cmake_policy(SET CMP0057 NEW)
cmake_policy(SET CMP0007 NEW)
# Checks that every include inside a component points at the same layer or at one below it.
# COMPONENT: the folder name used in includes ("pdf"); files directly in it are its core.
# ROOT: the component folder. RULES: "<folder>:<lower>,<lower>" per layer (lowers are followed
# transitively). Test folders are not checked; a source folder without a rule fails.
# Layers may be cut the other way too, into the same feature folders: WINDOWED names those layers
# (every source of theirs lies in a feature folder), FEATURE_RULES gives the features as RULES
# gives the layers, and SHARED lists the headers (relative to ROOT) that a feature offers to every
# other. An include of another feature's header that is neither below in FEATURE_RULES nor
# shared fails.
include(${CMAKE_CURRENT_LIST_DIR}/TeskLayerRules.cmake)
tesk_layer_rules("${RULES}" layer)
tesk_layer_rules("${FEATURE_RULES}" feature)

set(failures "")
foreach(shared IN LISTS SHARED)
    if(NOT EXISTS ${ROOT}/${shared})
        list(APPEND failures "${shared} is shared but does not exist")
    endif()
endforeach()

file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/*.hpp ${ROOT}/*.cpp)
foreach(source IN LISTS sources)
    if(source MATCHES "(^|/)tests/")
        continue()
    endif()
    set(feature "")
    if(source MATCHES "^([^/]+)/")
        set(folder ${CMAKE_MATCH_1})
        if(NOT folder IN_LIST layer_layers)
            list(APPEND failures "${source}: folder ${folder} has no layer rule")
            continue()
        endif()
        set(allowed ${layer_allowed_${folder}})
        if(folder IN_LIST WINDOWED)
            if(source MATCHES "^[^/]+/([^/]+)/" AND CMAKE_MATCH_1 IN_LIST feature_layers)
                set(feature ${CMAKE_MATCH_1})
            else()
                list(APPEND failures "${source}: not in a feature folder of ${folder}")
                continue()
            endif()
        endif()
    else()
        set(allowed "")
    endif()
    file(STRINGS ${ROOT}/${source} includes REGEX "^#include \"${COMPONENT}/")
    foreach(line IN LISTS includes)
        if(line MATCHES "^#include \"${COMPONENT}/([^\"]+)\"")
            set(target ${CMAKE_MATCH_1})
            if(target MATCHES "^([^/]+)/")
                set(targetLayer ${CMAKE_MATCH_1})
                if(NOT targetLayer IN_LIST allowed)
                    list(APPEND failures "${source} includes ${COMPONENT}/${target}")
                elseif(feature AND targetLayer IN_LIST WINDOWED AND target MATCHES "^[^/]+/([^/]+)/"
                       AND NOT CMAKE_MATCH_1 IN_LIST feature_allowed_${feature} AND NOT target IN_LIST SHARED)
                    list(APPEND failures "${source} includes ${COMPONENT}/${target}, which ${CMAKE_MATCH_1} does not share")
                endif()
            endif()
        endif()
    endforeach()
endforeach()

if(failures)
    list(JOIN failures "\n" text)
    message(FATAL_ERROR "${COMPONENT} layering broken:\n${text}")
endif()
