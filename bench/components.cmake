# Component tree benchmark (C1): marking by name and walks on trees of 500 to
# 5,000 components, with the growth exponent.
add_executable(component_tree_bench ${CMAKE_CURRENT_LIST_DIR}/component_tree_bench.cpp)
target_link_libraries(component_tree_bench PRIVATE installer_core)
