# Smoke run of the installation benchmarks: a tiny product installed by the
# installer and by apt-get, and two small dry runs, each on a fresh system.
cadrelle_script_test(install_bench_smoke ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/install_bench_smoke.sh)
set_tests_properties(install_bench_smoke PROPERTIES SKIP_RETURN_CODE 77)
