# The web interface's child: the template engine, the replies and the static
# files in process, and over real sockets against its test host.
add_executable(webui_host ${CMAKE_CURRENT_SOURCE_DIR}/servers/webui_host.cpp)
target_link_libraries(webui_host PRIVATE cadrelle_web_ui)

cadrelle_test(web_ui_render_test unit/web_ui/web_ui_render_test.cpp)
cadrelle_test(web_ui_reply_test unit/web_ui/web_ui_reply_test.cpp)

add_test(NAME web_ui_static_test
         COMMAND ${CMAKE_SOURCE_DIR}/tests/nsrun.sh ${Python3_EXECUTABLE}
                 ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/web_ui_static_test.py)
set_tests_properties(web_ui_static_test PROPERTIES TIMEOUT 600 ENVIRONMENT
  "WEBUI_HOST=$<TARGET_FILE:webui_host>;PROTOTYPE_JS=${CADRELLE_PROTOTYPE_JS}")

# Smoke run of the server benchmark (bench/httpd_bench.py --smoke): the test
# host and nginx, 1 s per measurement; skipped where nginx or wrk is missing.
add_test(NAME httpd_bench_smoke
         COMMAND ${CMAKE_SOURCE_DIR}/tests/nsrun.sh /bin/bash ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/httpd_bench_smoke.sh
                 $<TARGET_FILE:webui_host>)
set_tests_properties(httpd_bench_smoke PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77
  ENVIRONMENT "CADRELLE_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
