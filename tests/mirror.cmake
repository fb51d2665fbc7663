cadrelle_script_test(mirror_cli_test ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/mirror_cli_test.sh)
