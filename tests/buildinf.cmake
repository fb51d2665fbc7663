cadrelle_test(buildinf_test unit/buildinf_test.cpp)
