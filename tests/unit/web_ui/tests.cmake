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

# A Python script of tests/blackbox on the web server child, run inside the
# test namespace with the child's host and the pam_wrapper shim named in its
# environment; further NAME=VALUE entries follow the time-out.
function(web_ui_script_test name timeout)
  add_test(NAME ${name}
           COMMAND ${CMAKE_SOURCE_DIR}/tests/nsrun.sh ${Python3_EXECUTABLE}
                   ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/${name}.py)
  set(_env "WEBSERVER_HOST=$<TARGET_FILE:webserver_host>"
           "NO_DEEPBIND_SHIM=$<TARGET_FILE:web_ui_no_deepbind_shim>" ${ARGN})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout} ENVIRONMENT "${_env}")
endfunction()

# The web server child as it runs in web mode, for the gate's black-box test.
add_executable(webserver_host ${CMAKE_CURRENT_SOURCE_DIR}/servers/webserver_host.cpp)
target_link_libraries(webserver_host PRIVATE cadrelle_web_ui)
cadrelle_test(web_ui_session_test unit/web_ui/web_ui_session_test.cpp)
web_ui_script_test(web_ui_gate_test 600 "FAKETIME_LIB=${CADRELLE_FAKETIME_LIB}")

# pam_wrapper under the address sanitizer: a dlopen without RTLD_DEEPBIND.
add_library(web_ui_no_deepbind_shim SHARED unit/web_ui/no_deepbind_shim.c)
target_compile_options(web_ui_no_deepbind_shim PRIVATE -fno-sanitize=all)
target_link_options(web_ui_no_deepbind_shim PRIVATE -fno-sanitize=all)
target_link_libraries(web_ui_no_deepbind_shim PRIVATE ${CMAKE_DL_LIBS})
cadrelle_test(web_ui_backend_test unit/web_ui/web_ui_backend_test.cpp)
cadrelle_test(web_ui_components_config_test unit/web_ui/web_ui_components_config_test.cpp)

# The browser test library's own case: headless Chromium (Debian's chromium
# and chromium-driver, driven by python3-selenium) on the child.
web_ui_script_test(web_browser_test 600)

# The summary, preferences, entry, log, cancel and clear pages and the
# product icons against the stand-in backend, through curl.
web_ui_script_test(web_pages_test 900)

# The same pages in headless Chromium: the preferences script, a locked
# source posted back, cancel and clear from another site and from the page.
web_ui_script_test(web_pages_browser_test 900)
cadrelle_test(web_ui_pages_test unit/web_ui/web_ui_pages_test.cpp)

# The summary and preferences pages against the real backend loop on the
# sample source.
web_ui_script_test(web_pages_real_backend_test 900 "WEB_BACKEND_HOST=$<TARGET_FILE:web_backend_host>"
                   "CADRELLE_SOURCE_DIR=${CMAKE_SOURCE_DIR}")

# The settings, examination and progress pages against the stand-in backend,
# with curl and in headless Chromium.
web_ui_script_test(web_pages_settings_test 600)

# The detached daemon's secret login, and a whole installation from headless
# Chromium with the installer itself in web mode (real apt-get and dpkg on
# the sample source).
web_ui_script_test(web_install_browser_test 1800 "CADRELLE=$<TARGET_FILE:cadrelle>")

# The product and release selection pages (curl and headless Chromium) and
# the component selection pages with their tree script, on the child with
# the stand-in backend.
web_ui_script_test(web_releases_test 900)
web_ui_script_test(web_components_test 900)

# The selection pages against the real backend loop on the sample source.
web_ui_script_test(web_selection_real_backend_test 900 "WEB_BACKEND_HOST=$<TARGET_FILE:web_backend_host>"
                   "CADRELLE_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
