cadrelle_test(options_test unit/options/options_test.cpp)
cadrelle_test(options_legacy_test unit/options/options_legacy_test.cpp)
cadrelle_test(rcfile_test unit/options/rcfile_test.cpp)
