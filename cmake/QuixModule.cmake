# The module graph of the tree.
#
# Every folder of the host is one module: a library, the modules it depends
# on, and its tests. A module sees its own headers and those of the modules it
# declares (and their public dependencies), nothing else: each module exports
# an include folder of its own in the build tree that holds only a link to its
# source folder, under the spelling every include uses ("Values/JSON.h").
# The whole QuixAgentCore/ folder is never an include path, so a header of an
# undeclared module does not compile, and scripts/check-modules names the
# offending line before the build even starts.
#
# quix_module(<Name>
#     [LIBRARY <target>]           the library; Quix<Name> by default
#     [INCLUDE_ROOT <folder>]      what include spellings start from;
#                                  QuixAgentCore/ by default
#     [HEADERS <entries>...]       only these entries of the folder belong to
#                                  the module (a folder shared by two modules)
#     [EXCLUDE <entries>...]       every entry of the folder but these
#     [SOURCES <files>...]         none: a header-only module
#     [DEPENDS <targets>...]       public: whoever uses this module uses these
#     [PRIVATE_DEPENDS <targets>...]
#     [TESTS <files>...]           one test program, labelled <Name>
#     [TEST_DEPENDS <targets>...]) what the tests use beyond the module
#
# A folder that holds a nested module (Tools/ holds Tools/MCP/) is exported
# entry by entry, leaving the nested module out, so that it does not leak
# through its parent's path.
#
# quix_program(<target> SOURCES <files>... DEPENDS <targets>...)
# An executable outside the modules' libraries (the host's main(), test
# helpers, benchmarks, fuzzers), checked the same way.
#
# Both write a line per module or program to quix-modules.txt in the build
# tree, which scripts/check-modules reads.

set(QUIX_MODULES_FILE ${CMAKE_BINARY_DIR}/quix-modules.txt)
file(WRITE ${QUIX_MODULES_FILE}
    "# kind\tname\tlibrary\tfolder\tprefix\theaders\texcluded\tdepends\tprivate depends\ttest depends\ttests\n")

# Where the include folders of the modules are made.
set(QUIX_MODULE_INCLUDES ${CMAKE_BINARY_DIR}/module-include)

function(quix_module name)
    cmake_parse_arguments(ARG ""
        "LIBRARY;INCLUDE_ROOT"
        "HEADERS;EXCLUDE;SOURCES;DEPENDS;PRIVATE_DEPENDS;TESTS;TEST_DEPENDS"
        ${ARGN})
    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "quix_module(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
    endif()
    if(ARG_HEADERS AND ARG_EXCLUDE)
        message(FATAL_ERROR "quix_module(${name}): HEADERS and EXCLUDE exclude each other")
    endif()
    set(library Quix${name})
    if(ARG_LIBRARY)
        set(library ${ARG_LIBRARY})
    endif()
    set(root ${PROJECT_SOURCE_DIR}/QuixAgentCore)
    if(ARG_INCLUDE_ROOT)
        set(root ${ARG_INCLUDE_ROOT})
    endif()
    set(folder ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH prefix ${root} ${folder})
    if(prefix STREQUAL "" OR prefix MATCHES "^\\.\\.")
        message(FATAL_ERROR "quix_module(${name}): ${folder} is not below ${root}")
    endif()

    # The include folder: a link to the source folder, or, when the module
    # owns only part of it, a folder of links to its own entries.
    set(includes ${QUIX_MODULE_INCLUDES}/${library})
    file(REMOVE_RECURSE ${includes})
    get_filename_component(prefixParent ${includes}/${prefix} DIRECTORY)
    file(MAKE_DIRECTORY ${prefixParent})
    file(GLOB entries LIST_DIRECTORIES true CONFIGURE_DEPENDS RELATIVE ${folder} ${folder}/*)
    set(nested "")
    foreach(entry IN LISTS entries)
        if(IS_DIRECTORY ${folder}/${entry} AND EXISTS ${folder}/${entry}/CMakeLists.txt)
            list(APPEND nested ${entry})
        endif()
    endforeach()
    if(NOT ARG_HEADERS AND NOT ARG_EXCLUDE AND NOT nested)
        file(CREATE_LINK ${folder} ${includes}/${prefix} SYMBOLIC)
    else()
        file(MAKE_DIRECTORY ${includes}/${prefix})
        foreach(entry IN LISTS entries)
            if(entry IN_LIST nested OR entry IN_LIST ARG_EXCLUDE OR entry STREQUAL "CMakeLists.txt")
                continue()
            endif()
            if(ARG_HEADERS AND NOT entry IN_LIST ARG_HEADERS)
                continue()
            endif()
            file(CREATE_LINK ${folder}/${entry} ${includes}/${prefix}/${entry} SYMBOLIC)
        endforeach()
    endif()

    if(ARG_SOURCES)
        add_library(${library} STATIC ${ARG_SOURCES})
        target_include_directories(${library} PUBLIC ${includes})
        target_link_libraries(${library} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
    else()
        if(ARG_PRIVATE_DEPENDS)
            message(FATAL_ERROR "quix_module(${name}): a module without sources has no private dependencies")
        endif()
        add_library(${library} INTERFACE)
        target_include_directories(${library} INTERFACE ${includes})
        target_link_libraries(${library} INTERFACE ${ARG_DEPENDS})
    endif()

    file(RELATIVE_PATH relativeFolder ${PROJECT_SOURCE_DIR} ${folder})
    string(REPLACE ";" " " headers "${ARG_HEADERS}")
    string(REPLACE ";" " " excluded "${ARG_EXCLUDE}")
    string(REPLACE ";" " " depends "${ARG_DEPENDS}")
    string(REPLACE ";" " " privateDepends "${ARG_PRIVATE_DEPENDS}")
    string(REPLACE ";" " " testDepends "${ARG_TEST_DEPENDS}")
    string(REPLACE ";" " " tests "${ARG_TESTS}")
    file(APPEND ${QUIX_MODULES_FILE}
        "module\t${name}\t${library}\t${relativeFolder}\t${prefix}\t${headers}\t${excluded}\t${depends}\t${privateDepends}\t${testDepends}\t${tests}\n")

    if(ARG_TESTS AND QUIX_BUILD_TESTS)
        set(testTarget ${library}Tests)
        add_executable(${testTarget} ${ARG_TESTS})
        target_link_libraries(${testTarget} PRIVATE ${library} ${ARG_TEST_DEPENDS} QuixTestSupport GTest::gmock_main)
        # The application's tests draw offscreen, whatever display the shell
        # that runs them has.
        set(testEnvironment "")
        if(relativeFolder MATCHES "^QuixApp")
            set(testEnvironment ENVIRONMENT QT_QPA_PLATFORM=offscreen)
        endif()
        gtest_discover_tests(${testTarget}
            PROPERTIES LABELS ${name} ${testEnvironment}
            DISCOVERY_TIMEOUT 60)
    endif()
endfunction()

function(quix_program target)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "quix_program(${target}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
    endif()
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_DEPENDS})
    set(files "")
    foreach(source IN LISTS ARG_SOURCES)
        file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${source})
        list(APPEND files ${relative})
    endforeach()
    string(REPLACE ";" " " files "${files}")
    string(REPLACE ";" " " depends "${ARG_DEPENDS}")
    file(APPEND ${QUIX_MODULES_FILE} "program\t${target}\t\t\t\t${files}\t\t${depends}\t\t\t\n")
endfunction()
