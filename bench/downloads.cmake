# Download throughput over loopback, compared with the curl command line by
# bench/download_bench.sh.
add_executable(bench_download ${CMAKE_CURRENT_LIST_DIR}/download_bench.cpp)
target_link_libraries(bench_download PRIVATE installer_core)

# The console download line's cost on a large download, judged by
# bench/download_render_bench.sh.
add_executable(bench_download_render ${CMAKE_CURRENT_LIST_DIR}/download_render_bench.cpp)
target_link_libraries(bench_download_render PRIVATE installer_core)
