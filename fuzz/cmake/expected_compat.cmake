# Writes <dir>/expected: the installed libstdc++ <expected> with each class's two constrained
# destructors folded into the non-trivial one, which clang before 16 can compile.
function(orlenta_fuzz_expected_compat dir)
  find_file(fuzz_libstdcxx_expected expected
    PATHS ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES} NO_DEFAULT_PATH)
  if(NOT fuzz_libstdcxx_expected)
    message(FATAL_ERROR "libstdc++'s <expected> not found under ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES}")
  endif()
  file(READ ${fuzz_libstdcxx_expected} text)
  # The trivial destructors go; the non-trivial ones lose their constraints.
  string(REGEX REPLACE "\n *constexpr ~expected\\(\\) = default;" "" text "${text}")
  string(REGEX REPLACE
    "(constexpr ~expected\\(\\))[ \n\t]*requires \\(!is_trivially_destructible_v<_Tp>\\)[ \n\t]*\\|\\| \\(!is_trivially_destructible_v<_Er>\\)"
    "\\1" text "${text}")
  string(REGEX REPLACE
    "(constexpr ~expected\\(\\)) requires \\(!is_trivially_destructible_v<_Er>\\)"
    "\\1" text "${text}")
  # libstdc++ 12 shows the header only to compilers with those members.
  string(REPLACE "#if __cplusplus > 202002L && __cpp_concepts >= 202002L"
                 "#if __cplusplus > 202002L" text "${text}")
  string(FIND "${text}" "~expected() = default" left)
  string(FIND "${text}" "requires (!is_trivially_destructible" left_requires)
  if(NOT left EQUAL -1 OR NOT left_requires EQUAL -1)
    message(FATAL_ERROR "${fuzz_libstdcxx_expected} is not the form this workaround knows")
  endif()
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/expected.new "${text}")
  file(COPY_FILE ${dir}/expected.new ${dir}/expected ONLY_IF_DIFFERENT)
  file(REMOVE ${dir}/expected.new)
endfunction()
