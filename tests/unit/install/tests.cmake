# Run progress, console progress lines and the installed-patches database.
cadrelle_test(install_products_progress_test unit/install/products_progress_test.cpp)
cadrelle_test(install_patching_progress_test unit/install/patching_progress_test.cpp)
cadrelle_test(install_mu_installed_db_test unit/install/mu_installed_db_test.cpp)
cadrelle_test(install_mu_manager_test unit/install/mu_manager_test.cpp)
cadrelle_test(install_mu_apply_test unit/install/mu_apply_test.cpp)
cadrelle_test(install_mu_patch_run_test unit/install/mu_patch_run_test.cpp)
