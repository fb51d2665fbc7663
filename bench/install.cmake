# Group-by-group installation (G1): the group search on lists of 50 to 500
# packages in four shapes over 3,000 installed ones; install_groups_bench.sh
# sets it beside rpm -U of the same package files.
add_executable(install_groups_bench ${CMAKE_CURRENT_LIST_DIR}/install_groups_bench.cpp)
target_link_libraries(install_groups_bench PRIVATE installer_core)
# The APT back end's plan reader and simulation, judged by
# bench/apt_plan_bench.sh.
add_executable(apt_plan_bench ${CMAKE_CURRENT_LIST_DIR}/apt_plan_bench.cpp)
target_link_libraries(apt_plan_bench PRIVATE installer_core)
