# Tests of the Windows build, every one run under Wine (the toolchain's
# emulator).
#
# All of a test run shares one Wine prefix, made and booted once by the
# wine_prefix fixture, and one wineserver kept alive until the run ends: a
# prefix booted by the first test to need it takes several seconds and races
# the others, and a wineserver that stops between tests is started again,
# with Windows' services, by the next.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(FATAL_ERROR "The Windows tests run under Wine: install wine (scripts/windows does)")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/GoogleTestFromSource.cmake)
set(VELQOR_WINE_SCRIPTS ${CMAKE_CURRENT_LIST_DIR})

set(VELQOR_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
# A Chinese locale of the tests' own (wine-prefix.sh makes it once per build
# folder): Wine then gives programs the ANSI code page 936, as Chinese
# Windows has, and still makes UTF-8 Unix names of Chinese file names.
set(VELQOR_WINE_LOCALES ${CMAKE_BINARY_DIR}/wine-locales)
set(VELQOR_WINE_CHINESE "LC_ALL=zh_CN.UTF-8")
# The program that keeps the prefix's desktop alive (hold_desktop.cpp).
add_executable(hold_desktop WIN32 ${CMAKE_CURRENT_LIST_DIR}/hold_desktop.cpp)
target_compile_definitions(hold_desktop PRIVATE UNICODE _UNICODE)
target_link_options(hold_desktop PRIVATE -municode)
add_test(NAME wine_prefix COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/wine-prefix.sh start
                                  ${VELQOR_WINE_PREFIX} ${VELQOR_WINE_LOCALES}
                                  $<TARGET_FILE:hold_desktop>)
add_test(NAME wine_prefix_stop COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/wine-prefix.sh stop
                                       ${VELQOR_WINE_PREFIX})
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 300)
set_tests_properties(wine_prefix_stop PROPERTIES FIXTURES_CLEANUP wine_prefix)

# No X display: console programs need none, and Wine then opens no window
# (tests of windows ask for the run's Xvfb, below). No Wine menu builder:
# a shortcut the installer makes must not become a menu entry on the host.
# C as the locale: Wine takes the ANSI code page from it (here 1252), unless a
# test names another. A thread starts some 36 times slower under Wine than on
# Linux, so the tests that compare a page cut into parts on threads with the
# whole page do so on one page in eight. The processor's features as Linux
# lists them, through Wine's drive Z: (the Unix root), for the test that the
# engine sees them all.
set(VELQOR_WINE_ENVIRONMENT
    "WINEPREFIX=${VELQOR_WINE_PREFIX}" "WINEDEBUG=-all"
    "WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d"
    "DISPLAY=" "LC_ALL=C" "LOCPATH=${VELQOR_WINE_LOCALES}" "VELQOR_TEST_THREADED_EVERY=8"
    "VELQOR_TEST_CPUINFO=Z:/proc/cpuinfo")

# velqor_wine_test(NAME name COMMAND target args... [DISPLAY] [ENVIRONMENT var=value...])
# A test run under Wine in the run's prefix; ENVIRONMENT comes after (and so
# wins over) the settings above. DISPLAY: on the run's X display (an Xvfb
# that wine-prefix.sh starts), for tests that open windows; the command is
# then a target of this build, run under Wine, or any program (a script that
# runs Wine itself).
function(velqor_wine_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "DISPLAY" "NAME" "COMMAND;ENVIRONMENT")
  set(command ${arg_COMMAND})
  if(arg_DISPLAY)
    list(POP_FRONT command program)
    if(TARGET ${program})
      set(program ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${program}>)
    endif()
    set(command bash ${VELQOR_WINE_SCRIPTS}/wine-display.sh ${VELQOR_WINE_PREFIX} ${program}
                ${command})
  endif()
  add_test(NAME ${arg_NAME} COMMAND ${command})
  set_tests_properties(${arg_NAME} PROPERTIES FIXTURES_REQUIRED wine_prefix
                       ENVIRONMENT "${VELQOR_WINE_ENVIRONMENT};${arg_ENVIRONMENT}")
  if(arg_DISPLAY)
    # One window test at a time: each expects the keyboard and the screen
    # to itself. A window left waiting for an answer ends in minutes, not
    # in CTest's 25.
    set_tests_properties(${arg_NAME} PROPERTIES RESOURCE_LOCK wine_display TIMEOUT 180)
  endif()
endfunction()

# Each test program runs whole, as one test: listing its tests would start
# Wine at build time (before any prefix is booted), and a process per test
# case would pay a Wine start each. GoogleTest names the failing cases in the
# test's output.
function(gtest_discover_tests target)
  velqor_wine_test(NAME ${target} COMMAND ${target} --gtest_brief=1)
endfunction()
