cadrelle_test(selectors_test unit/options/selectors_test.cpp)
cadrelle_script_test(query_cli_test ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/query_cli_test.sh)
cadrelle_test(query_reporters_test unit/driver/query_reporters_test.cpp)
cadrelle_script_test(query_installed_test ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/query_installed_test.sh)
