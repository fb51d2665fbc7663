# The reporters of a loaded run and the action-time report.
cadrelle_test(run_reporters_test unit/driver/run_reporters_test.cpp)
cadrelle_test(packages_reporter_test unit/driver/packages_reporter_test.cpp)
cadrelle_test(time_report_test unit/driver/time_report_test.cpp)

# Smoke run of the reporter benchmarks: small sizes, counts checked, no time
# judged.
add_executable(reporters_bench_smoke ${CMAKE_SOURCE_DIR}/bench/reporters_bench.cpp)
target_link_libraries(reporters_bench_smoke PRIVATE installer_core)
add_test(NAME reporters_bench_smoke COMMAND ${CMAKE_SOURCE_DIR}/tests/nsrun.sh $<TARGET_FILE:reporters_bench_smoke> --smoke)

# The driver helpers.
cadrelle_test(driver_helpers_test unit/driver/driver_helpers_test.cpp)
cadrelle_test(patch_driver_test unit/driver/patch_driver_test.cpp)

# The unattended installation through the executable, with real apt and dpkg.
cadrelle_script_test(install_cli_test ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/install_cli_test.sh)
cadrelle_script_test(install_interrupted_test ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/install_interrupted_test.sh)
cadrelle_script_test(install_cancel_test ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/install_cancel_test.sh)
# Planted files and links, another user's settings file, and a source
# password, against whole installations.
cadrelle_script_test(install_hostile_test ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/install_hostile_test.sh)
cadrelle_test(run_installation_test unit/driver/run_installation_test.cpp)

# The console wizard's page moves with scripted dialogs and a stand-in
# package system.
cadrelle_test(wizard_moves_test unit/driver/wizard_moves_test.cpp)

# The launch, stop and announcement of the web server child.
cadrelle_test(web_launch_test unit/driver/web_launch_test.cpp)
# The web backend loop driven over its socket by the framed client: the test
# host runs driver::web_ui with a launcher that starts no web server child;
# the installations use real apt-get and dpkg on the sample source.
add_executable(web_backend_host ${CMAKE_SOURCE_DIR}/tests/servers/web_backend_host.cpp)
target_link_libraries(web_backend_host PRIVATE installer_core)
add_dependencies(web_backend_host sample_source)
# Three entries: the loop alone, the whole installations (each client
# request starts Python, so a polled installation takes minutes on a loaded
# machine) and the self-upgrade restart into a stand-in installer served
# over loopback HTTP.
foreach(mode IN ITEMS loop install selfupgrade)
  set(arg "")
  if(mode STREQUAL "install")
    set(arg "--installation")
  elseif(mode STREQUAL "selfupgrade")
    set(arg "--self-upgrade")
  endif()
  add_test(NAME web_backend_${mode}_test
           COMMAND ${CMAKE_SOURCE_DIR}/tests/nsrun.sh ${Python3_EXECUTABLE}
                   ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/web_backend_loop_test.py ${arg})
  set_tests_properties(web_backend_${mode}_test PROPERTIES TIMEOUT 1200 ENVIRONMENT
    "WEB_BACKEND_HOST=$<TARGET_FILE:web_backend_host>;CADRELLE_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endforeach()
