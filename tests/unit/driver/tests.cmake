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
