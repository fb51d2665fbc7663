# Mirror throughput over loopback, compared with wget by
# bench/mirror_bench.sh.
add_executable(bench_mirror ${CMAKE_CURRENT_LIST_DIR}/mirror_bench.cpp)
target_link_libraries(bench_mirror PRIVATE installer_core)
