cadrelle_test(grammar_test unit/grammar_test.cpp)
cadrelle_script_test(grammar_cli_test ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/grammar_cli_test.sh)
