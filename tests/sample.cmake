cadrelle_script_test(sample_repo_test ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/sample_repo_test.sh)
cadrelle_script_test(sample_install_test ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/sample_install_test.sh)
