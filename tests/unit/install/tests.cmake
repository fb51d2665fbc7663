# Run progress, console progress lines and the installed-patches database.
cadrelle_test(install_products_progress_test unit/install/products_progress_test.cpp)
cadrelle_test(install_patching_progress_test unit/install/patching_progress_test.cpp)
cadrelle_test(install_mu_installed_db_test unit/install/mu_installed_db_test.cpp)
# The installer's flow with real shell stage actions and a stand-in of the
# panel's extension utility.
cadrelle_test(install_installer_flow_test unit/install/installer_flow_test.cpp)
# The APT back end against real apt-get, dpkg and debconf over the
# namespace's copy-on-write /etc and /var.
cadrelle_test(install_deb_test unit/install/install_deb_test.cpp)
cadrelle_test(install_selfupgrade_test unit/install/selfupgrade_test.cpp)
cadrelle_script_test(selfupgrade_cli_test ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/selfupgrade_cli_test.sh)
# Group-by-group installation and the RPM back end.
cadrelle_test(install_groups_test unit/install/install_groups_test.cpp)
cadrelle_test(install_rpm_transaction_test unit/install/rpm_transaction_test.cpp)
cadrelle_test(install_rpm_test unit/install/install_rpm_test.cpp)
cadrelle_test(install_yum_test unit/install/install_yum_test.cpp)
cadrelle_test(install_mu_manager_test unit/install/mu_manager_test.cpp)
cadrelle_test(install_mu_apply_test unit/install/mu_apply_test.cpp)
cadrelle_test(install_mu_patch_run_test unit/install/mu_patch_run_test.cpp)
# Another user swapping a directory on a patch target's way while the
# installer writes, and a patch write killed half-way.
cadrelle_script_test(patch_hostile_test ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/patch_hostile_test.sh)
# The build loader against the sample update source and small fixture catalogs.
cadrelle_test(build_loader_test unit/install/build_loader_test.cpp)
cadrelle_test(install_configurator_factory_test unit/install/configurator_factory_test.cpp)
cadrelle_script_test(install_yum_cli_test ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/install_yum_cli_test.sh)
# Build files as a dry run meets them: carried error texts, included files, examinations.
cadrelle_script_test(build_files_cli_test ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/build_files_cli_test.sh)
