# The reporters of a loaded run and the action-time report.
cadrelle_test(run_reporters_test unit/driver/run_reporters_test.cpp)
cadrelle_test(packages_reporter_test unit/driver/packages_reporter_test.cpp)
cadrelle_test(time_report_test unit/driver/time_report_test.cpp)
cadrelle_test(patch_driver_test unit/driver/patch_driver_test.cpp)
