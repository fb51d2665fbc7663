cadrelle_test(grammar_test unit/grammar_test.cpp)
