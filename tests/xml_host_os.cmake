cadrelle_test(tinybind_test unit/tinybind_test.cpp)
cadrelle_test(opsys_test unit/opsys_test.cpp)
cadrelle_test(reporter_test unit/reporter_test.cpp)
cadrelle_test(host_test unit/host_test.cpp)
