# Helpers shared by every component's CMakeLists.txt.

# Adds every sub-folder of DIR that has a CMakeLists.txt; folders without one
# are searched further down, so a tree such as tests/platform/ncnn needs no
# CMakeLists.txt in tests/platform.
function(qs_add_subdirs dir)
  if(NOT IS_DIRECTORY ${dir})
    return()
  endif()
  if(EXISTS ${dir}/CMakeLists.txt AND NOT dir STREQUAL CMAKE_CURRENT_SOURCE_DIR)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
    add_subdirectory(${dir} ${CMAKE_BINARY_DIR}/${rel})
    return()
  endif()
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${dir} ${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${dir}/${child} AND NOT child MATCHES "^\\.")
      qs_add_subdirs(${dir}/${child})
    endif()
  endforeach()
endfunction()

# Our own code builds with every warning as an error; the sanitizers of the
# dev preset apply to it too.
function(qs_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(QS_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # GCC 12's optimiser reports overlaps and uninitialised reads inside the
  # standard library's own string and variant code that cannot happen; they
  # stay visible as warnings but must not stop an optimised build. Our code
  # gives it no cause where it reported them (a short text put in front of a
  # new string with "+", a short text assigned to a string, a variant moved
  # into place): it appends or builds in place, so the optimised builds print
  # no warning and a new one stands out.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-error=restrict -Wno-error=maybe-uninitialized
                           -Wno-error=stringop-overflow -Wno-error=array-bounds)
  endif()
endfunction()

function(qs_sanitize target)
  if(QS_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined
                           -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# A library of the project: qs_add_library(name [STATIC|SHARED|MODULE] SOURCES ... LIBS ...)
function(qs_add_library name)
  cmake_parse_arguments(ARG "STATIC;SHARED;MODULE;NO_SANITIZE" "" "SOURCES;LIBS;PUBLIC_LIBS" ${ARGN})
  set(kind STATIC)
  if(ARG_SHARED)
    set(kind SHARED)
  elseif(ARG_MODULE)
    set(kind MODULE)
  endif()
  add_library(${name} ${kind} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} PUBLIC ${ARG_PUBLIC_LIBS})
  # Compiled eight files as one unit, as the test programs are: the files of a library read the
  # same headers. A file whose helpers clash with another's by name is built alone
  # (SKIP_UNITY_BUILD_INCLUSION in its folder's CMakeLists.txt).
  if(QS_UNITY_BUILD)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  qs_warnings(${name})
  if(NOT ARG_NO_SANITIZE)
    qs_sanitize(${name})
  endif()
endfunction()

function(qs_add_executable name)
  cmake_parse_arguments(ARG "NO_SANITIZE" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  qs_warnings(${name})
  if(NOT ARG_NO_SANITIZE)
    qs_sanitize(${name})
  endif()
endfunction()

# A GoogleTest program whose cases are registered one by one with CTest.
# LABELS: "display" for tests that need an X display (run under Xvfb).
# TEST_FILTER: a gtest filter of the cases registered here (e.g. "-Suite.Case" for a case
# registered on the X display on its own).
# PROCESSORS: the cores one case keeps busy (default 1, 2 for display tests), so that
# "ctest -j N" runs fewer of the heavy ones side by side: a display test runs its X server too,
# and a test that starts the program or the browser engine runs their processes as well.
# MANAGER_TABLE: every case is parameterised by the window manager it runs under (its name ends
# in "/<manager>" or "/<manager>_<more>"). The cases under openbox and mutter, a plain and a
# compositing manager, are registered as any other; those under the other managers get the label
# display_wm_full_width instead of display_wm, which scripts/test leaves out (as every label
# ending in full_width) on a machine with too few cores to run the whole table in its time.
# SHUFFLED_AT_FULL_WIDTH: the program's shuffled whole-program run repeats cases that each start
# the program as a process of its own (little state of the test process is shared between them)
# and takes minutes: it gets the label display_full_width too.
set(QS_CORE_MANAGERS_FILTER "*/openbox:*/openbox_*:*/mutter:*/mutter_*")
function(qs_add_gtest name)
  cmake_parse_arguments(ARG "MANAGER_TABLE;SHUFFLED_AT_FULL_WIDTH" "TIMEOUT;PROCESSORS;TEST_FILTER"
                        "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest GTest::gtest_main
                        Threads::Threads qs_test_paths)
  # A test program's files are compiled eight at a time as one unit: they share the same heavy
  # headers (the test framework, the toolkit, the program's own), which are then read and their
  # templates made once per unit instead of once per file (a test program's build takes about
  # half the time). A file whose helpers clash with another's by name is built alone
  # (SKIP_UNITY_BUILD_INCLUSION in its folder's CMakeLists.txt).
  if(QS_UNITY_BUILD)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  qs_warnings(${name})
  qs_sanitize(${name})
  set(labels unit)
  if(ARG_LABELS)
    set(labels ${ARG_LABELS})
  endif()
  # Tests on the X display wait on real X events and move one pointer and one keyboard focus:
  # each test process gets an X server of its own (tests/support/with_own_x_server, a private
  # Xvfb), so that they run side by side without taking each other's clicks, keys or windows.
  set(launcher)
  if("display" IN_LIST labels)
    set(launcher ${CMAKE_SOURCE_DIR}/tests/support/with_own_x_server)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${launcher})
    if(NOT ARG_PROCESSORS)
      set(ARG_PROCESSORS 2)
    endif()
  endif()
  if(NOT ARG_PROCESSORS)
    set(ARG_PROCESSORS 1)
  endif()
  # An empty value does not survive the way into the generated test list: the
  # property after ENVIRONMENT would become its value, so it is named only
  # when it has one.
  set(properties LABELS "${labels}" TIMEOUT ${ARG_TIMEOUT} PROCESSORS ${ARG_PROCESSORS})
  if(ARG_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  set(filter)
  set(filter_arg)
  if(ARG_TEST_FILTER)
    if(ARG_MANAGER_TABLE)
      message(FATAL_ERROR "qs_add_gtest(${name}): MANAGER_TABLE takes no TEST_FILTER")
    endif()
    set(filter TEST_FILTER ${ARG_TEST_FILTER})
    set(filter_arg --gtest_filter=${ARG_TEST_FILTER})
  endif()
  # A parameterised case is named by its parameter's name (or index) alone: gtest's printout of
  # the value would put spaces in the test's name, and CTest then keeps no time for it.
  # The cases are listed when CTest starts, not at build time: a build that keeps the machine
  # busy (dozens of compilers and linkers) must not fail because a listing waited its turn. The
  # listing starts no X server (tests/support/with_own_x_server runs it as it is); its time-out
  # is only there for a program that hangs.
  if(ARG_MANAGER_TABLE)
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 300
      NO_PRETTY_VALUES
      TEST_FILTER ${QS_CORE_MANAGERS_FILTER}
      PROPERTIES ${properties})
    # One label each (a list of labels does not survive the way into the generated test list).
    if(NOT labels STREQUAL "display_wm")
      message(FATAL_ERROR "qs_add_gtest(${name}): a MANAGER_TABLE program has the label display_wm")
    endif()
    set(wide_properties LABELS display_wm_full_width TIMEOUT ${ARG_TIMEOUT}
                        PROCESSORS ${ARG_PROCESSORS})
    if(ARG_ENVIRONMENT)
      list(APPEND wide_properties ENVIRONMENT "${ARG_ENVIRONMENT}")
    endif()
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 300
      NO_PRETTY_VALUES
      TEST_FILTER -${QS_CORE_MANAGERS_FILTER}
      PROPERTIES ${wide_properties})
  else()
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 300
      NO_PRETTY_VALUES
      ${filter}
      PROPERTIES ${properties})
  endif()
  # Each case above runs in a process of its own; a case that passes only
  # when it runs first, or only after another, shows up when the whole
  # program runs once in one process in a new random order (gtest prints the
  # seed to repeat it with --gtest_random_seed).
  # The tests on real window managers (label display_wm) start a desktop for each case and share
  # nothing; their cases are not run again as one process.
  if(NOT "display_wm" IN_LIST labels)
    list(APPEND labels shuffled)
    if(ARG_SHUFFLED_AT_FULL_WIDTH)
      list(APPEND labels display_full_width)
    endif()
    add_test(NAME ${name}.shuffled
      COMMAND ${launcher} $<TARGET_FILE:${name}> --gtest_shuffle --gtest_random_seed=0
              ${filter_arg})
    set_tests_properties(${name}.shuffled PROPERTIES LABELS "${labels}" TIMEOUT 900
                         PROCESSORS ${ARG_PROCESSORS} ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
endfunction()

# Copies a folder's contents into the program folder at every build. The key material
# (security.ini and the PEM keys) is made readable by the building user alone.
function(qs_add_program_files dir)
  if(NOT IS_DIRECTORY ${dir})
    return()
  endif()
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${dir}/*)
  set(outputs)
  foreach(f IN LISTS files)
    file(RELATIVE_PATH rel ${dir} ${f})
    set(private_mode)
    if(rel MATCHES "(^|/)security\\.ini$|\\.pem$")
      set(private_mode COMMAND chmod 600 ${QS_PROGRAM_DIR}/${rel})
    endif()
    add_custom_command(OUTPUT ${QS_PROGRAM_DIR}/${rel}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${f} ${QS_PROGRAM_DIR}/${rel}
      ${private_mode}
      DEPENDS ${f} VERBATIM)
    list(APPEND outputs ${QS_PROGRAM_DIR}/${rel})
  endforeach()
  string(MD5 tag ${dir})
  add_custom_target(qs_program_files_${tag} ALL DEPENDS ${outputs})
  set_property(GLOBAL APPEND PROPERTY QS_PROGRAM_FILE_TARGETS qs_program_files_${tag})
endfunction()
