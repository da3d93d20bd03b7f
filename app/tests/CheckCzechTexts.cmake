# Extracts every window text from app/ (the calls of uiText, uiTextWithKey and uiPluralWithKey,
# and the texts handed to helpers as uiTextLiteral; tests excluded) and fails when
# app/locale/cs.po has no Czech entry for one of them: missing, empty or fuzzy.
cmake_policy(SET CMP0007 NEW) # the template's blank lines count when its lines are looked up
file(GLOB_RECURSE sources RELATIVE ${SOURCE_ROOT} ${SOURCE_ROOT}/*.hpp ${SOURCE_ROOT}/*.cpp)
list(FILTER sources EXCLUDE REGEX "(^|/)tests/")
file(MAKE_DIRECTORY ${WORK})
# Debian's xgettext 0.21 drops a non-ASCII character inside a C++ string ("Open…" comes out as
# "Open"), so the sources and the catalogue are compared with the ellipsis spelled in ASCII.
set(ellipsis "@ELLIPSIS@")
file(REMOVE_RECURSE ${WORK}/sources)
foreach(source IN LISTS sources)
    file(READ ${SOURCE_ROOT}/${source} text)
    string(REPLACE "…" "${ellipsis}" text "${text}")
    file(WRITE ${WORK}/sources/${source} "${text}")
endforeach()
file(READ ${CATALOGUE} text)
string(REPLACE "…" "${ellipsis}" text "${text}")
file(WRITE ${WORK}/cs.po "${text}")
set(CATALOGUE ${WORK}/cs.po)
set(SOURCE_ROOT ${WORK}/sources)
execute_process(
    COMMAND ${XGETTEXT} --language=C++ --from-code=UTF-8 --no-location -k
            --keyword=uiText:1 --keyword=uiTextLiteral:1 --keyword=uiTextWithKey:1c,2 --keyword=uiPluralWithKey:1c,3,4
            -o ${WORK}/app.pot ${sources}
    WORKING_DIRECTORY ${SOURCE_ROOT}
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "xgettext failed")
endif()
if(NOT EXISTS ${WORK}/app.pot)
    return() # no texts at all
endif()
execute_process(COMMAND ${MSGCMP} ${CATALOGUE} ${WORK}/app.pot RESULT_VARIABLE status ERROR_VARIABLE report)
if(NOT status EQUAL 0)
    # msgcmp names the lines of the template; the texts themselves say more.
    file(STRINGS ${WORK}/app.pot template)
    string(REGEX MATCHALL "app\\.pot:[0-9]+:" places "${report}")
    set(missing "")
    foreach(place IN LISTS places)
        string(REGEX REPLACE "app\\.pot:([0-9]+):" "\\1" line "${place}")
        math(EXPR at "${line} - 1")
        list(GET template ${at} text)
        while(at GREATER 0 AND NOT text MATCHES "^msgid ")
            math(EXPR at "${at} - 1")
            list(GET template ${at} text)
        endwhile()
        string(APPEND missing "  ${text}\n")
    endforeach()
    message(FATAL_ERROR "texts of the windows without a Czech entry in ${CATALOGUE}:\n${missing}${report}")
endif()
