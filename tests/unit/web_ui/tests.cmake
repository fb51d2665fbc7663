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

# The web server child as it runs in web mode, for the gate's black-box test.
add_executable(webserver_host ${CMAKE_CURRENT_SOURCE_DIR}/servers/webserver_host.cpp)
target_link_libraries(webserver_host PRIVATE cadrelle_web_ui)
cadrelle_test(web_ui_session_test unit/web_ui/web_ui_session_test.cpp)
add_test(NAME web_ui_gate_test
         COMMAND ${CMAKE_SOURCE_DIR}/tests/nsrun.sh ${Python3_EXECUTABLE}
                 ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/web_ui_gate_test.py)
set_tests_properties(web_ui_gate_test PROPERTIES TIMEOUT 600 ENVIRONMENT
  "WEBSERVER_HOST=$<TARGET_FILE:webserver_host>;NO_DEEPBIND_SHIM=$<TARGET_FILE:web_ui_no_deepbind_shim>;FAKETIME_LIB=${CADRELLE_FAKETIME_LIB}")

# pam_wrapper under the address sanitizer: a dlopen without RTLD_DEEPBIND.
add_library(web_ui_no_deepbind_shim SHARED unit/web_ui/no_deepbind_shim.c)
target_compile_options(web_ui_no_deepbind_shim PRIVATE -fno-sanitize=all)
target_link_options(web_ui_no_deepbind_shim PRIVATE -fno-sanitize=all)
target_link_libraries(web_ui_no_deepbind_shim PRIVATE ${CMAKE_DL_LIBS})
cadrelle_test(web_ui_backend_test unit/web_ui/web_ui_backend_test.cpp)
cadrelle_test(web_ui_components_config_test unit/web_ui/web_ui_components_config_test.cpp)

# The browser test library's own case: headless Chromium (Debian's chromium
# and chromium-driver, driven by python3-selenium) on the child.
add_test(NAME web_browser_test
         COMMAND ${CMAKE_SOURCE_DIR}/tests/nsrun.sh ${Python3_EXECUTABLE}
                 ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/web_browser_test.py)
set_tests_properties(web_browser_test PROPERTIES TIMEOUT 600 ENVIRONMENT
  "WEBSERVER_HOST=$<TARGET_FILE:webserver_host>;NO_DEEPBIND_SHIM=$<TARGET_FILE:web_ui_no_deepbind_shim>")

# The summary, preferences, entry, log, cancel and clear pages and the
# product icons against the stand-in backend, through curl.
add_test(NAME web_pages_test
         COMMAND ${CMAKE_SOURCE_DIR}/tests/nsrun.sh /usr/bin/python3
                 ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/web_pages_test.py)
set_tests_properties(web_pages_test PROPERTIES TIMEOUT 900 ENVIRONMENT
  "WEBSERVER_HOST=$<TARGET_FILE:webserver_host>;NO_DEEPBIND_SHIM=$<TARGET_FILE:web_ui_no_deepbind_shim>")

# The same pages in headless Chromium: the preferences script, a locked
# source posted back, cancel and clear from another site and from the page.
add_test(NAME web_pages_browser_test
         COMMAND ${CMAKE_SOURCE_DIR}/tests/nsrun.sh /usr/bin/python3
                 ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/web_pages_browser_test.py)
set_tests_properties(web_pages_browser_test PROPERTIES TIMEOUT 900 ENVIRONMENT
  "WEBSERVER_HOST=$<TARGET_FILE:webserver_host>;NO_DEEPBIND_SHIM=$<TARGET_FILE:web_ui_no_deepbind_shim>")
cadrelle_test(web_ui_pages_test unit/web_ui/web_ui_pages_test.cpp)

# The summary and preferences pages against the real backend loop on the
# sample source.
add_test(NAME web_pages_real_backend_test
         COMMAND ${CMAKE_SOURCE_DIR}/tests/nsrun.sh /usr/bin/python3
                 ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/web_pages_real_backend_test.py)
set_tests_properties(web_pages_real_backend_test PROPERTIES TIMEOUT 900 ENVIRONMENT
  "WEBSERVER_HOST=$<TARGET_FILE:webserver_host>;NO_DEEPBIND_SHIM=$<TARGET_FILE:web_ui_no_deepbind_shim>;WEB_BACKEND_HOST=$<TARGET_FILE:web_backend_host>;CADRELLE_SOURCE_DIR=${CMAKE_SOURCE_DIR}")

# The settings, examination and progress pages against the stand-in backend,
# with curl and in headless Chromium.
add_test(NAME web_pages_settings_test
         COMMAND ${CMAKE_SOURCE_DIR}/tests/nsrun.sh ${Python3_EXECUTABLE}
                 ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/web_pages_settings_test.py)
set_tests_properties(web_pages_settings_test PROPERTIES TIMEOUT 600 ENVIRONMENT
  "WEBSERVER_HOST=$<TARGET_FILE:webserver_host>;NO_DEEPBIND_SHIM=$<TARGET_FILE:web_ui_no_deepbind_shim>")

# The detached daemon's secret login, and a whole installation and a cancelled
# one from headless Chromium with the installer itself in web mode (real
# apt-get and dpkg on the sample source, pam_wrapper's test user).
add_test(NAME web_install_browser_test
         COMMAND ${CMAKE_SOURCE_DIR}/tests/nsrun.sh ${Python3_EXECUTABLE}
                 ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/web_install_browser_test.py)
set_tests_properties(web_install_browser_test PROPERTIES TIMEOUT 1800 ENVIRONMENT
  "CADRELLE=$<TARGET_FILE:cadrelle>;NO_DEEPBIND_SHIM=$<TARGET_FILE:web_ui_no_deepbind_shim>")

# The product and release selection pages (curl and headless Chromium) and
# the component selection pages with their tree script, on the child with
# the stand-in backend.
foreach(_page web_releases_test web_components_test)
  add_test(NAME ${_page}
           COMMAND ${CMAKE_SOURCE_DIR}/tests/nsrun.sh ${Python3_EXECUTABLE}
                   ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/${_page}.py)
  set_tests_properties(${_page} PROPERTIES TIMEOUT 900 ENVIRONMENT
    "WEBSERVER_HOST=$<TARGET_FILE:webserver_host>;NO_DEEPBIND_SHIM=$<TARGET_FILE:web_ui_no_deepbind_shim>")
endforeach()

# The selection pages against the real backend loop on the sample source.
add_test(NAME web_selection_real_backend_test
         COMMAND ${CMAKE_SOURCE_DIR}/tests/nsrun.sh ${Python3_EXECUTABLE}
                 ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/web_selection_real_backend_test.py)
set_tests_properties(web_selection_real_backend_test PROPERTIES TIMEOUT 900 ENVIRONMENT
  "WEBSERVER_HOST=$<TARGET_FILE:webserver_host>;NO_DEEPBIND_SHIM=$<TARGET_FILE:web_ui_no_deepbind_shim>;WEB_BACKEND_HOST=$<TARGET_FILE:web_backend_host>;CADRELLE_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
