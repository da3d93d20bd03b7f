cmake_policy(VERSION 3.25)
# Checks that every include of one component's headers by another points downwards.
# ROOT: the project's source folder. RULES: "<component>:<lower>,<lower>" per component (lowers
# are followed transitively). Test folders are not checked; the folders inside a component are
# checked by TeskLayering.cmake. Includes are read as there, through COMPILER, COMMANDS and WORK,
# from the C and C++ sources and headers and what they include; the check states how many. A rule
# whose folder is missing or holds no C or C++ code fails, and so does one whose files yield no
# include of the tree, and a folder of ROOT that holds such code without a rule (hidden folders
# and build trees apart).
include(${CMAKE_CURRENT_LIST_DIR}/TeskLayerRules.cmake)
tesk_layer_rules("${RULES}" component)

set(failures "")
set(mirrors "")
set(candidates "")
foreach(component IN LISTS component_layers)
    if(NOT IS_DIRECTORY ${ROOT}/${component})
        list(APPEND failures "the rule of ${component} names no folder of ${ROOT}")
        continue()
    endif()
    list(APPEND mirrors ${component}=${ROOT}/${component})
    set(yieldOf_${component} 0)
    file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/${component}/*)
    list(FILTER files EXCLUDE REGEX "(^|/)tests/")
    list(APPEND candidates ${files})
endforeach()
tesk_read_includes(read ${ROOT} "${mirrors}" "${candidates}")
list(APPEND failures ${read_failures})
list(SORT read_files)

# The files read, and the includes they yield, per component.
set(includeCount 0)
foreach(source IN LISTS read_files)
    string(REGEX MATCH "^[^/]+" component "${source}")
    string(MD5 key "${source}")
    list(LENGTH read_includes_${key} yield)
    math(EXPR includeCount "${includeCount} + ${yield}")
    math(EXPR yieldOf_${component} "${yieldOf_${component}} + ${yield}")
    set(holdsCode_${component} TRUE)
endforeach()
foreach(component IN LISTS component_layers)
    if(NOT IS_DIRECTORY ${ROOT}/${component})
        continue()
    elseif(NOT holdsCode_${component})
        list(APPEND failures "the rule of ${component} names a folder without C or C++ code")
    elseif(yieldOf_${component} EQUAL 0)
        list(APPEND failures "folder ${component}: its files yield no include of the tree")
    endif()
endforeach()
# The other folders: a build tree, a tool's hidden state and tests hold no component.
file(GLOB folders LIST_DIRECTORIES true RELATIVE ${ROOT} ${ROOT}/*)
foreach(folder IN LISTS folders)
    if(NOT IS_DIRECTORY ${ROOT}/${folder} OR folder IN_LIST component_layers
       OR folder MATCHES "^(\\.|tests$)" OR EXISTS ${ROOT}/${folder}/CMakeCache.txt)
        continue()
    endif()
    file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/${folder}/*)
    list(FILTER files EXCLUDE REGEX "(^|/)tests/")
    list(FILTER files INCLUDE REGEX "${tesk_code_names}")
    if(files)
        list(GET files 0 example)
        list(APPEND failures "folder ${folder} holds C or C++ code (${example}) but has no rule")
    endif()
endforeach()

foreach(source IN LISTS read_files)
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

list(LENGTH read_files fileCount)
message(STATUS "component layering: ${includeCount} includes read from ${fileCount} files")
if(failures)
    # One failure a line, indented so that the message keeps it whole.
    list(JOIN failures "\n  " text)
    message(FATAL_ERROR "component layering broken:\n  ${text}")
endif()
