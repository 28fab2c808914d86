# Helpers shared by every folder's CMakeLists.

# The warnings our own targets build with, in one place: every helper below
# links it privately, so they never reach a target of another project.
add_library(zem_warnings INTERFACE)
target_compile_options(zem_warnings INTERFACE -Wall -Wextra -Wno-unused-parameter)
# Warnings stop the build only where the test command asks for it (CI): a
# newer compiler's new warning must not keep anyone from building the viewer.
option(ZEM_WERROR "Treat warnings in our own targets as errors" OFF)
if(ZEM_WERROR)
  target_compile_options(zem_warnings INTERFACE -Werror)
endif()

# zem_gcc_restrict_false_positives(SOURCES...)
# GCC 12 warns that a std::string copy inlined into our code may overlap
# itself (-Wrestrict, "accessing 9223372036854775810 or more bytes … may
# overlap") wherever it inlines std::string's _M_replace: a string made from
# a literal and another string (operator+, insert, replace, assign). The
# range it reasons about is impossible; the warning is a known fault of that
# release's std::string. It is turned off in the sources named here, the ones
# where it arises, and nowhere else: every other file keeps the warning.
function(zem_gcc_restrict_false_positives)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS -Wno-restrict)
  endif()
endfunction()

# zem_asan_regex_false_positives(SOURCES...)
# GCC 12 with ASan+UBSan warns that std::regex's compiler moves a state whose
# std::function "may be used uninitialized" (-Wmaybe-uninitialized, in
# regex_automaton.h's _M_insert_subexpr_begin/end): the state is built whole
# just before; the instrumentation hides that from the warning's analysis.
# Turned off in the sources named here, in that build only.
function(zem_asan_regex_false_positives)
  if(ZEM_SANITIZE STREQUAL "address" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS -Wno-maybe-uninitialized)
  endif()
endfunction()

# zem_tsan_unmodelled_fences(SOURCES...)
# GCC warns under TSan that it does not model std::atomic_thread_fence
# (-Wtsan). The sources named here keep a fence that the other builds need;
# under TSan the locks and atomics around it are what the checks rely on.
function(zem_tsan_unmodelled_fences)
  if(ZEM_SANITIZE STREQUAL "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS -Wno-tsan)
  endif()
endfunction()

# zem_add_library(NAME SOURCES... [DEPS targets...] [PUBLIC_DEPS targets...])
# One static library per folder. Include paths are rooted at the repository
# so that headers are included as "framework/heap.h".
function(zem_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    # A folder whose modules are not written yet still configures.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} Threads::Threads)
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE zem_warnings)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
endfunction()

# zem_add_executable(NAME SOURCES... LIBS libs...)
# The runtime looks up the composition's entry points and type functions by
# name in its own executable, so every library is linked whole (nothing may be
# dropped for being unreferenced) and the symbols are exported.
function(zem_add_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE zem_warnings)
  foreach(lib IN LISTS ARG_LIBS)
    # The archive is named as a linker option so that it may also be linked
    # normally elsewhere in the graph (test support, transitive deps). One
    # option per archive: CMake drops repeats of an option, so separate
    # --whole-archive and --no-whole-archive options would wrap the first
    # archive only.
    get_target_property(lib_type ${lib} TYPE)
    if(lib_type STREQUAL "STATIC_LIBRARY")
      target_link_options(${name} PRIVATE "LINKER:--whole-archive,$<TARGET_FILE:${lib}>,--no-whole-archive")
    endif()
    target_link_libraries(${name} PRIVATE ${lib})
  endforeach()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} ${CMAKE_DL_LIBS})
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
  target_link_options(${name} PRIVATE -rdynamic "LINKER:--version-script=${PROJECT_SOURCE_DIR}/cmake/executable_exports.map")
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/executable_exports.map")
endfunction()

# Tests and benchmarks keep what they cache (linked GL programs, the driver's
# own shader cache) in the build folder, so a user's full or read-only cache
# can't change what a test sees, and a test run leaves the home folder alone.
set(ZEM_TEST_ENVIRONMENT "XDG_CACHE_HOME=${CMAKE_BINARY_DIR}/test-cache")

# zem_add_test(NAME SOURCES... LIBS libs... [WHOLE] [LABELS ...] [FILTER expr])
# One GoogleTest executable; its tests are registered with CTest one by one.
# WHOLE links the libraries whole, for tests that look names up at run time.
# FILTER registers only the tests a --gtest_filter expression selects.
function(zem_add_test name)
  cmake_parse_arguments(ARG "WHOLE" "TIMEOUT;FILTER" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # The limit only ends a hung test. A sanitizer build needs several times
  # the processor time, and beside other work it gets a small share of it:
  # a drawing test that needs 3 s took 96 s under the thread checker there.
  if(ZEM_SANITIZE STREQUAL "thread" OR ZEM_SANITIZE STREQUAL "address")
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 3")
  endif()
  # A test executable that silently dropped out of CTest would let every
  # fault it guards pass: a missing source stops the configuration.
  foreach(source IN LISTS ARG_SOURCES)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${source})
      message(FATAL_ERROR "Test ${name} can't be built: ${source} is missing.")
    endif()
  endforeach()
  if(ARG_WHOLE)
    zem_add_executable(${name} SOURCES ${ARG_SOURCES} LIBS ${ARG_LIBS}
                       DEPS zem_test_support GTest::gtest)
  else()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE zem_warnings ${ARG_LIBS} zem_test_support GTest::gtest ${CMAKE_DL_LIBS})
  endif()
  set(filter_arguments)
  if(ARG_FILTER)
    set(filter_arguments TEST_FILTER "${ARG_FILTER}")
  endif()
  # An empty LABELS value would vanish from the list and take the next
  # property's name as its value: name it only when there are labels.
  set(label_properties)
  if(ARG_LABELS)
    set(label_properties LABELS "${ARG_LABELS}")
  endif()
  # The build lists each executable's tests by running it. Listing takes a
  # fraction of a second of CPU, but a sanitizer build on a starved machine
  # (two busy cores beside other builds) once took over a minute, and a
  # listing that times out fails the whole build: the bound is only there to
  # catch an executable that hangs.
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    ${filter_arguments}
    DISCOVERY_TIMEOUT 600
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${ZEM_TEST_ENVIRONMENT}" ${label_properties})
endfunction()

# zem_add_benchmark(NAME SOURCES... LIBS libs...)
# Each benchmark is also a CTest test (label "bench") that runs every case
# once for a minimal time, so a benchmark that crashes or reports an error
# fails the test command; its timings are not judged there.
function(zem_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE zem_warnings ${ARG_LIBS} benchmark::benchmark)
  add_test(NAME ${name} COMMAND ${name} --benchmark_min_time=0.001)
  set_tests_properties(${name} PROPERTIES LABELS bench TIMEOUT 300 FAIL_REGULAR_EXPRESSION "ERROR OCCURRED"
                                           ENVIRONMENT "${ZEM_TEST_ENVIRONMENT}")
endfunction()

# zem_forbid_links(TARGET PATTERN WHY)
# Stops the configuration when anything in TARGET's link closure (our own
# targets, the imported targets visible here and the libraries they name)
# matches PATTERN, naming the chain that brought it. A layer meant to build
# without some libraries says so with this, so a new dependency can't bring
# them back unnoticed. An imported target made in another folder is seen by
# its name only; a test of the linked program covers what this can't see.
function(zem_forbid_links target pattern why)
  set(pending ${target})
  set(seen)
  while(pending)
    list(POP_FRONT pending item)
    if(item MATCHES "^\\$<LINK_ONLY:(.+)>$")
      set(item "${CMAKE_MATCH_1}")
    endif()
    if(item IN_LIST seen OR item MATCHES "^\\$<")
      continue()
    endif()
    list(APPEND seen "${item}")
    string(MAKE_C_IDENTIFIER "${item}" key)
    if(NOT item STREQUAL target AND item MATCHES "${pattern}")
      set(chain "${item}")
      set(at "${key}")
      while(DEFINED via_${at})
        set(chain "${via_${at}} -> ${chain}")
        string(MAKE_C_IDENTIFIER "${via_${at}}" at)
      endwhile()
      message(FATAL_ERROR "${target} must link no ${why}, but links ${chain}")
    endif()
    if(TARGET "${item}")
      # The target's own links (an executable has no interface), then those
      # its dependencies pass on.
      if(item STREQUAL target)
        get_target_property(links "${item}" LINK_LIBRARIES)
      else()
        get_target_property(links "${item}" INTERFACE_LINK_LIBRARIES)
      endif()
      if(links)
        foreach(link IN LISTS links)
          if(link MATCHES "^\\$<LINK_ONLY:(.+)>$")
            set(link "${CMAKE_MATCH_1}")
          endif()
          string(MAKE_C_IDENTIFIER "${link}" linkKey)
          if(NOT DEFINED via_${linkKey} AND NOT link IN_LIST seen)
            set(via_${linkKey} "${item}")
          endif()
          list(APPEND pending "${link}")
        endforeach()
      endif()
    endif()
  endwhile()
endfunction()
