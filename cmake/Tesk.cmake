# Shared helpers of the build.

# tesk_add_test(<name> SOURCES ... LIBRARIES ...)
# A GoogleTest executable whose cases are registered with CTest one by one.
function(tesk_add_test name)
    if(NOT TESK_TESTS)
        return()
    endif()
    cmake_parse_arguments(T "" "" "SOURCES;LIBRARIES;PROPERTIES" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBRARIES} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
    target_compile_definitions(${name} PRIVATE TESK_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TESK_BINARY_DIR="${CMAKE_BINARY_DIR}")
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 ${T_PROPERTIES})
endfunction()

# tesk_add_fuzzer(<name> SOURCES ... LIBRARIES ... [SECONDS n])
# A libFuzzer target; in the fuzz build it also runs as a CTest test for a bounded time.
function(tesk_add_fuzzer name)
    if(NOT TESK_FUZZ)
        return()
    endif()
    cmake_parse_arguments(F "" "SECONDS" "SOURCES;LIBRARIES;CORPUS" ${ARGN})
    if(NOT F_SECONDS)
        set(F_SECONDS 30)
    endif()
    add_executable(${name} ${F_SOURCES})
    target_link_libraries(${name} PRIVATE ${F_LIBRARIES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
    file(MAKE_DIRECTORY ${corpus})
    add_test(NAME ${name}
             COMMAND ${name} -max_total_time=${F_SECONDS} -rss_limit_mb=2048 -timeout=10
                     ${corpus} ${F_CORPUS})
endfunction()

# Message catalogues: every component may keep <component>/locale/<lang>.po; all of them are
# merged into one catalogue per language, share/tesk/locale/<lang>/LC_MESSAGES/tesk.mo.
function(tesk_add_catalogue po_file)
    get_filename_component(lang ${po_file} NAME_WE)
    set_property(GLOBAL APPEND PROPERTY TESK_CATALOGUE_LANGUAGES ${lang})
    set_property(GLOBAL APPEND PROPERTY TESK_CATALOGUE_${lang} ${po_file})
endfunction()

function(tesk_finish_catalogues)
    find_program(TESK_MSGFMT msgfmt REQUIRED)
    find_program(TESK_MSGCAT msgcat REQUIRED)
    get_property(languages GLOBAL PROPERTY TESK_CATALOGUE_LANGUAGES)
    if(languages)
        list(REMOVE_DUPLICATES languages)
    endif()
    set(outputs)
    foreach(lang IN LISTS languages)
        get_property(files GLOBAL PROPERTY TESK_CATALOGUE_${lang})
        # msgcat keeps the first file's header, and with it the language's plural rule: the
        # support catalogue's header is the one that names it.
        set(header_catalogue ${PROJECT_SOURCE_DIR}/support/locale/${lang}.po)
        if(header_catalogue IN_LIST files)
            list(REMOVE_ITEM files ${header_catalogue})
            list(PREPEND files ${header_catalogue})
        endif()
        set(dir ${TESK_BUILD_SHARE_DIR}/locale/${lang}/LC_MESSAGES)
        set(merged ${CMAKE_BINARY_DIR}/catalogues/${lang}.po)
        add_custom_command(
            OUTPUT ${dir}/tesk.mo
            COMMAND ${CMAKE_COMMAND} -E make_directory ${dir} ${CMAKE_BINARY_DIR}/catalogues
            COMMAND ${TESK_MSGCAT} --use-first -o ${merged} ${files}
            COMMAND ${TESK_MSGFMT} --check -o ${dir}/tesk.mo ${merged}
            DEPENDS ${files}
            COMMENT "Message catalogue ${lang}")
        list(APPEND outputs ${dir}/tesk.mo)
        install(FILES ${dir}/tesk.mo DESTINATION ${CMAKE_INSTALL_DATADIR}/tesk/locale/${lang}/LC_MESSAGES)
    endforeach()
    add_custom_target(tesk_catalogues ALL DEPENDS ${outputs})
endfunction()
