# Shared build settings and the helpers the package folders use.

# Sanitizers for every target of the tree, e.g. -DORLENTA_SANITIZERS=address,undefined. Any
# finding ends the program, so a test that triggers one fails.
set(ORLENTA_SANITIZERS "" CACHE STRING "Sanitizers to build every target with (-fsanitize=)")
if(ORLENTA_SANITIZERS)
  add_compile_options(-fsanitize=${ORLENTA_SANITIZERS} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${ORLENTA_SANITIZERS})
endif()

add_library(orlenta_warnings INTERFACE)
target_compile_options(orlenta_warnings INTERFACE -Wall -Wextra -Wpedantic
                       $<$<BOOL:${ORLENTA_WERROR}>:-Werror>)
# gcc 12 warns falsely of uninitialized members inside libstdc++ once the sanitizers' checks
# stand between a store and its load; the main build keeps the warning.
if(ORLENTA_SANITIZERS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(orlenta_warnings INTERFACE -Wno-maybe-uninitialized)
endif()

# orlenta_library(<target> ALIAS <ns::name> [SOURCES ...] [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A package library: headers under include/<target>/, sources under src/.
function(orlenta_library target)
  cmake_parse_arguments(ARG "" "ALIAS" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${target} ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE orlenta_warnings ${ARG_PRIVATE_LIBS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${ARG_PUBLIC_LIBS})
  endif()
  if(ARG_ALIAS)
    add_library(${ARG_ALIAS} ALIAS ${target})
  endif()
endfunction()

# orlenta_gtest(<target> LABELS <label...> SOURCES ... [LIBS ...] [PROPERTIES ...])
# A GoogleTest executable whose tests are registered one by one with CTest.
function(orlenta_gtest target)
  cmake_parse_arguments(ARG "" "" "LABELS;SOURCES;LIBS;PROPERTIES" ${ARGN})
  if(NOT BUILD_TESTING)
    return()
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE orlenta_warnings ${ARG_LIBS} GTest::gtest GTest::gtest_main
                                          GTest::gmock)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 30
                       PROPERTIES LABELS "${ARG_LABELS}" ${ARG_PROPERTIES})
  # One target per label builds just the tests of that label, e.g. orlenta_label_unit.
  foreach(label IN LISTS ARG_LABELS)
    if(NOT TARGET orlenta_label_${label})
      add_custom_target(orlenta_label_${label})
    endif()
    add_dependencies(orlenta_label_${label} ${target})
  endforeach()
endfunction()
