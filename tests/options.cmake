cadrelle_test(options_test unit/options_test.cpp)
cadrelle_test(options_legacy_test unit/options_legacy_test.cpp)
cadrelle_test(rcfile_test unit/rcfile_test.cpp)
