# The APT back end's plan reader and simulation, judged by
# bench/apt_plan_bench.sh.
add_executable(apt_plan_bench ${CMAKE_CURRENT_LIST_DIR}/apt_plan_bench.cpp)
target_link_libraries(apt_plan_bench PRIVATE installer_core)
