# Shared build settings and the helpers the package folders use.

add_library(orlenta_warnings INTERFACE)
target_compile_options(orlenta_warnings INTERFACE -Wall -Wextra -Wpedantic
                       $<$<BOOL:${ORLENTA_WERROR}>:-Werror>)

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
endfunction()
