# Fails when the models reach QtGui or QtWidgets (component_layering checks that nothing below
# the application includes it):
#  - an include in app/model (tests included) that names a header of QtGui or QtWidgets,
#  - the model tests' executable (which links only tesk_app_model) needing a QtGui or QtWidgets
#    shared library.
# SOURCE_ROOT: the repository; GUI_INCLUDE_DIRS: QtGui's and QtWidgets' include folders;
# MODEL_BINARY: the model tests' executable.
cmake_policy(SET CMP0057 NEW)
set(failures "")

file(GLOB_RECURSE model_sources ${SOURCE_ROOT}/app/model/*.hpp ${SOURCE_ROOT}/app/model/*.cpp)
foreach(source IN LISTS model_sources)
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*<[^>]+>")
    foreach(line IN LISTS includes)
        if(line MATCHES "<([^>]+)>")
            set(header ${CMAKE_MATCH_1})
            if(header MATCHES "^Qt(Gui|Widgets|OpenGL|Svg|Pdf)/")
                list(APPEND failures "${source} includes <${header}>")
                continue()
            endif()
            foreach(dir IN LISTS GUI_INCLUDE_DIRS)
                # Only the module folders: the common Qt include root holds QtCore's too.
                if(dir MATCHES "/Qt(Gui|Widgets)$" AND EXISTS ${dir}/${header})
                    list(APPEND failures "${source} includes <${header}> of ${dir}")
                endif()
            endforeach()
        endif()
    endforeach()
endforeach()

find_program(READELF readelf REQUIRED)
execute_process(COMMAND ${READELF} -d ${MODEL_BINARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    list(APPEND failures "readelf could not read ${MODEL_BINARY}")
elseif(dynamic MATCHES "libQt6(Gui|Widgets|OpenGL)")
    list(APPEND failures "${MODEL_BINARY} needs libQt6${CMAKE_MATCH_1}")
endif()

if(failures)
    list(JOIN failures "\n" text)
    message(FATAL_ERROR "the models reach QtGui or QtWidgets:\n${text}")
endif()
