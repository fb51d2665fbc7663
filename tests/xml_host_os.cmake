cadrelle_test(tinybind_test unit/tinybind_test.cpp)
