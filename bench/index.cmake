# Index loading benchmarks (B1, B2) on this machine's Debian index, converted
# to package cache records; run through bench/run_benchmarks.sh.
add_executable(index_bench ${CMAKE_CURRENT_LIST_DIR}/index_bench.cpp)
target_link_libraries(index_bench PRIVATE installer_core)
