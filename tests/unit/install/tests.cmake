# Run progress, console progress lines and the installed-patches database.
cadrelle_test(install_products_progress_test unit/install/products_progress_test.cpp)
cadrelle_test(install_patching_progress_test unit/install/patching_progress_test.cpp)
cadrelle_test(install_mu_installed_db_test unit/install/mu_installed_db_test.cpp)
cadrelle_test(install_selfupgrade_test unit/install/selfupgrade_test.cpp)
cadrelle_script_test(selfupgrade_cli_test ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/selfupgrade_cli_test.sh)
