# The built-in HTTP server: unit tests in process, the test host, and the
# black-box tests that drive the host over real sockets.
add_executable(httpd_host ${CMAKE_CURRENT_SOURCE_DIR}/servers/httpd_host.cpp)
target_link_libraries(httpd_host PRIVATE cadrelle_httpd)

# The LD_PRELOAD shim that takes IPv6 sockets away, for the IPv4 fallback.
add_library(httpd_no_ipv6_shim SHARED unit/httpd/no_ipv6_shim.c)
target_compile_options(httpd_no_ipv6_shim PRIVATE -fno-sanitize=all)
target_link_options(httpd_no_ipv6_shim PRIVATE -fno-sanitize=all)
target_link_libraries(httpd_no_ipv6_shim PRIVATE ${CMAKE_DL_LIBS})

# httpd_script_test(name script): a python3 test of the test host over real
# sockets, inside the test namespaces.
find_library(CADRELLE_FAKETIME_LIB libfaketime.so.1 PATHS /usr/lib/x86_64-linux-gnu/faketime
             /usr/lib/faketime NO_DEFAULT_PATH)
function(httpd_script_test name script)
  add_test(NAME ${name}
           COMMAND ${CMAKE_SOURCE_DIR}/tests/nsrun.sh ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/${script})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 ENVIRONMENT
    "HTTPD_HOST=$<TARGET_FILE:httpd_host>;NO_IPV6_SHIM=$<TARGET_FILE:httpd_no_ipv6_shim>;FAKETIME_LIB=${CADRELLE_FAKETIME_LIB}")
endfunction()
httpd_script_test(httpd_wire_test blackbox/httpd_wire_test.py)
httpd_script_test(httpd_startup_test blackbox/httpd_startup_test.py)
httpd_script_test(httpd_bounds_test blackbox/httpd_bounds_test.py)

cadrelle_test(httpd_parse_test unit/httpd/httpd_parse_test.cpp)
cadrelle_test(httpd_connection_test unit/httpd/httpd_connection_test.cpp)

# The fuzz targets (built by clang in the external project of
# tests/xml_host_os.cmake): request reading through the connection code, and
# the variable decoder with the path handling. A bounded run each.
if(CADRELLE_FUZZ_CXX)
  set(CADRELLE_HTTPD_FUZZ_SECONDS 25 CACHE STRING "Seconds each HTTP server fuzz test runs")
  foreach(_target httpd_request_fuzz httpd_var_fuzz)
    string(REPLACE "_fuzz" "" _corpus ${_target})
    add_test(NAME ${_target}
      COMMAND ${CMAKE_SOURCE_DIR}/tests/nsrun.sh /bin/sh ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/run_fuzz.sh
              ${CMAKE_BINARY_DIR}/fuzz/${_target}
              ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${_corpus}
              ${CADRELLE_HTTPD_FUZZ_SECONDS}
              ${CMAKE_BINARY_DIR}/fuzz/artifacts
              ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/httpd.dict)
    set_tests_properties(${_target} PROPERTIES TIMEOUT 300)
  endforeach()
endif()

# TLS: the test host on a TLS port, against openssl s_client, curl and
# Python's ssl module.
httpd_script_test(httpd_tls_test blackbox/httpd_tls_test.py)
cadrelle_test(httpd_ssl_test unit/httpd/httpd_ssl_test.cpp)
