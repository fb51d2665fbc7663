# The build loader against the sample update source and small fixture catalogs.
cadrelle_test(build_loader_test unit/install/build_loader_test.cpp)
