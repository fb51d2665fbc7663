# Smoke run of the index benchmark: the first 4000 packages of this
# machine's Debian index, loaded once, with only its counters checked.
add_executable(index_bench_smoke ${CMAKE_SOURCE_DIR}/bench/index_bench.cpp)
target_link_libraries(index_bench_smoke PRIVATE installer_core)
cadrelle_script_test(index_bench_smoke ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/bench_smoke.sh
  $<TARGET_FILE:index_bench_smoke>)
set_tests_properties(index_bench_smoke PROPERTIES SKIP_RETURN_CODE 77)
