cmake_policy(VERSION 3.25)
# Checks that every include inside a component points at the same layer or at one below it.
# COMPONENT: the folder name used in includes ("pdf"); files directly in it are its core.
# ROOT: the component folder. RULES: "<folder>:<lower>,<lower>" per layer (lowers are followed
# transitively). Test folders are not checked; a folder without a rule fails.
# Includes are those the compiler (COMPILER) resolves in every file, whatever its extension, with
# the file's flags from the build's compile commands (COMMANDS, optional); an include directive
# the compiler cannot read (a header named by a macro it does not know) fails. WORK: a folder
# of the check's own (see tesk_read_includes).
# Layers may be cut the other way too, into the same feature folders: WINDOWED names those layers
# (every file of theirs but their CMakeLists.txt lies in a feature folder), FEATURE_RULES gives
# the features as RULES gives the layers, and SHARED lists the headers (relative to ROOT) that a
# feature offers to the other layers' folders of some features, as "<header>:<feature>,<feature>"
# (the window's model, which the views of the screens shown in it bind to). An include of another
# feature's header that is neither below in FEATURE_RULES nor shared with the including feature
# fails.
# Whatever the rules allow, two folders that include each other, directly or through others, fail:
# a folder is a layer, or a layer's feature folder ("model/planning").
include(${CMAKE_CURRENT_LIST_DIR}/TeskLayerRules.cmake)
tesk_layer_rules("${RULES}" layer)
tesk_layer_rules("${FEATURE_RULES}" feature)

set(failures "")
set(units "")
set(sharedHeaders "")
foreach(entry IN LISTS SHARED)
    string(REPLACE ":" ";" parts "${entry}")
    list(GET parts 0 shared)
    set(sharedWith "")
    list(LENGTH parts count)
    if(count GREATER 1)
        list(GET parts 1 withText)
        string(REPLACE "," ";" sharedWith "${withText}")
    endif()
    if(NOT sharedWith)
        list(APPEND failures "${shared} is shared with no feature")
    endif()
    list(APPEND sharedHeaders ${shared})
    string(REPLACE "/" "." sharedKey "${shared}")
    set(sharedWith_${sharedKey} ${sharedWith})
    if(NOT EXISTS ${ROOT}/${shared})
        list(APPEND failures "${shared} is shared but does not exist")
    endif()
endforeach()

file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/*)
list(FILTER sources EXCLUDE REGEX "(^|/)tests/")
set(read "")
foreach(source IN LISTS sources)
    list(APPEND read ${COMPONENT}/${source})
endforeach()
get_filename_component(top ${ROOT} DIRECTORY)
tesk_read_includes(read ${top} ${COMPONENT}=${ROOT} "${read}")
list(APPEND failures ${read_failures})

foreach(source IN LISTS sources)
    set(feature "")
    if(source MATCHES "^([^/]+)/")
        set(folder ${CMAKE_MATCH_1})
        if(NOT folder IN_LIST layer_layers)
            list(APPEND failures "${source}: folder ${folder} has no layer rule")
            continue()
        endif()
        set(allowed ${layer_allowed_${folder}})
        # The layer's CMakeLists.txt builds the features; every other file lies in one of them.
        if(folder IN_LIST WINDOWED AND NOT source STREQUAL "${folder}/CMakeLists.txt")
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
    string(MD5 key "${COMPONENT}/${source}")
    foreach(line IN LISTS read_unread_${key})
        list(APPEND failures "${source}: an include the compiler cannot read: ${line}")
    endforeach()
    foreach(included IN LISTS read_includes_${key})
        if(included MATCHES "^${COMPONENT}/(.+)$")
            set(target ${CMAKE_MATCH_1})
            if(target MATCHES "^([^/]+)/")
                set(targetLayer ${CMAKE_MATCH_1})
                if(source MATCHES "^([^/]+)/")
                    set(from ${CMAKE_MATCH_1})
                    if(feature)
                        string(APPEND from "/${feature}")
                    endif()
                    set(to ${targetLayer})
                    if(targetLayer IN_LIST WINDOWED AND target MATCHES "^[^/]+/([^/]+)/")
                        string(APPEND to "/${CMAKE_MATCH_1}")
                    endif()
                    string(REPLACE "/" "." fromKey "${from}")
                    if(NOT from STREQUAL to AND NOT to IN_LIST edges_${fromKey})
                        list(APPEND edges_${fromKey} ${to})
                        list(APPEND units ${from} ${to})
                    endif()
                endif()
                string(REPLACE "/" "." targetKey "${target}")
                if(NOT targetLayer IN_LIST allowed)
                    list(APPEND failures "${source} includes ${COMPONENT}/${target}")
                elseif(feature AND targetLayer IN_LIST WINDOWED AND target MATCHES "^[^/]+/([^/]+)/"
                       AND NOT CMAKE_MATCH_1 IN_LIST feature_allowed_${feature}
                       AND (NOT target IN_LIST sharedHeaders OR targetLayer STREQUAL folder
                            OR NOT feature IN_LIST sharedWith_${targetKey}))
                    list(APPEND failures "${source} includes ${COMPONENT}/${target}, which ${CMAKE_MATCH_1} does not share with ${feature}")
                endif()
            endif()
        endif()
    endforeach()
endforeach()

# Folder circles: the includes found, read as rules, give every folder's reach; two folders that
# reach each other fail.
list(REMOVE_DUPLICATES units)
set(found "")
foreach(unit IN LISTS units)
    string(REPLACE "/" "." key "${unit}")
    list(JOIN edges_${key} "," lowers)
    list(APPEND found "${unit}:${lowers}")
endforeach()
tesk_layer_rules("${found}" found)
foreach(unit IN LISTS units)
    foreach(other IN LISTS found_allowed_${unit})
        if(unit STRLESS other AND unit IN_LIST found_allowed_${other})
            list(APPEND failures "folder circle: ${unit} and ${other} include each other")
        endif()
    endforeach()
endforeach()

if(failures)
    # One failure a line, indented so that the message keeps it whole.
    list(JOIN failures "\n  " text)
    message(FATAL_ERROR "${COMPONENT} layering broken:\n  ${text}")
endif()
