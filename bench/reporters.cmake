# Reporter benchmarks: the package listing's growth (R1) and the action-time
# report with 10,000 earlier records (R2).
add_executable(reporters_bench ${CMAKE_CURRENT_LIST_DIR}/reporters_bench.cpp)
target_link_libraries(reporters_bench PRIVATE installer_core)
