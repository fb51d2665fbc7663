# The component tree, the change set and the component manager.
cadrelle_test(component_tree_test unit/components/component_tree_test.cpp)
cadrelle_test(changeset_test unit/components/changeset_test.cpp)
cadrelle_test(component_manager_test unit/components/component_manager_test.cpp)
cadrelle_test(selection_test unit/components/selection_test.cpp)
cadrelle_test(resolution_test unit/components/resolution_test.cpp)
cadrelle_test(installed_state_test unit/components/installed_state_test.cpp)
cadrelle_test(package_lists_test unit/components/package_lists_test.cpp)
cadrelle_test(installed_state_debian_test unit/components/installed_state_debian_test.cpp)

# Smoke run of the component tree benchmark: two small trees, counts checked,
# no time judged.
add_executable(component_tree_bench_smoke ${CMAKE_SOURCE_DIR}/bench/component_tree_bench.cpp)
target_link_libraries(component_tree_bench_smoke PRIVATE installer_core)
add_test(NAME component_tree_bench_smoke COMMAND component_tree_bench_smoke --smoke)

# Component settings: kinds, the settings manager, the settings XML and the
# settings files.
cadrelle_test(settings_kinds_test unit/components/settings_kinds_test.cpp)
cadrelle_test(settings_manager_test unit/components/settings_manager_test.cpp)
cadrelle_test(settings_xml_test unit/components/settings_xml_test.cpp)
cadrelle_test(settings_files_test unit/components/settings_files_test.cpp)

# Stage actions of the build files, collected over the tree and run in two
# phases.
cadrelle_test(stage_actions_test unit/components/stage_actions_test.cpp)
cadrelle_test(groups_insttypes_test unit/components/groups_insttypes_test.cpp)

# The examination programs (real scripts from a local directory and a
# loopback mirror) and the detectors.
cadrelle_test(examination_test unit/components/examination_test.cpp)
cadrelle_test(detectors_test unit/components/detectors_test.cpp)
