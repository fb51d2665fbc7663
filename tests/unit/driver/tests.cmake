# The driver helpers.
cadrelle_test(driver_helpers_test unit/driver/driver_helpers_test.cpp)
