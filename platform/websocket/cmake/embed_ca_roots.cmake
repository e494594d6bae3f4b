# Writes OUTPUT, a C++ source holding every PEM certificate of CA_DIR/*.crt in one string.
file(GLOB files ${CA_DIR}/*.crt)
list(SORT files)
set(bundle "")
set(count 0)
foreach(file IN LISTS files)
  file(READ ${file} pem)
  string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----" begins "${pem}")
  list(LENGTH begins n)
  math(EXPR count "${count} + ${n}")
  string(APPEND bundle "${pem}")
  if(NOT pem MATCHES "\n$")
    string(APPEND bundle "\n")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "No certificate found in ${CA_DIR}")
endif()
if(bundle MATCHES "\\)pem\"")
  message(FATAL_ERROR "Unexpected text in the certificates of ${CA_DIR}")
endif()
file(WRITE ${OUTPUT}.tmp
  "// Generated at build time from ${CA_DIR}; do not edit.\n"
  "#include \"tls_roots.hpp\"\n\n"
  "namespace platform::websocket::detail {\n\n"
  "std::string_view built_in_roots_pem() {\n"
  "  static constexpr char pem[] = R\"pem(${bundle})pem\";\n"
  "  return {pem, sizeof pem - 1};\n"
  "}\n\n"
  "std::size_t built_in_root_count() { return ${count}; }\n\n"
  "}  // namespace platform::websocket::detail\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
