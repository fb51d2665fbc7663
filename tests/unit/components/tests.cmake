# The component tree, the change set and the component manager.
cadrelle_test(component_tree_test unit/components/component_tree_test.cpp)
cadrelle_test(changeset_test unit/components/changeset_test.cpp)
cadrelle_test(component_manager_test unit/components/component_manager_test.cpp)
cadrelle_test(selection_test unit/components/selection_test.cpp)
cadrelle_test(resolution_test unit/components/resolution_test.cpp)

# Smoke run of the component tree benchmark: two small trees, counts checked,
# no time judged.
add_executable(component_tree_bench_smoke ${CMAKE_SOURCE_DIR}/bench/component_tree_bench.cpp)
target_link_libraries(component_tree_bench_smoke PRIVATE installer_core)
add_test(NAME component_tree_bench_smoke COMMAND component_tree_bench_smoke --smoke)
