# Download throughput over loopback, compared with the curl command line by
# bench/download_bench.sh.
add_executable(bench_download ${CMAKE_CURRENT_LIST_DIR}/download_bench.cpp)
target_link_libraries(bench_download PRIVATE installer_core)
