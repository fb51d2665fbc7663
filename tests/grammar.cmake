cadrelle_test(grammar_test unit/options/grammar_test.cpp)
cadrelle_script_test(grammar_cli_test ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/grammar_cli_test.sh)
cadrelle_test(usage_utf8_test unit/options/usage_utf8_test.cpp)
cadrelle_script_test(help_locales_utf8_test ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/help_locales_utf8_test.sh)
