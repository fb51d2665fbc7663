# The built-in HTTP server: unit tests in process, the test host, and the
# black-box tests that drive the host over real sockets.
add_executable(httpd_host ${CMAKE_CURRENT_SOURCE_DIR}/servers/httpd_host.cpp)
target_link_libraries(httpd_host PRIVATE cadrelle_httpd)
