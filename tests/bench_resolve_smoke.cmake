# Smoke run of the resolver benchmarks (B3 on a 4000-package subset of this
# machine's Debian index, B4 at small sizes) and of the converter's version
# order; uses the program of index_bench_smoke.
cadrelle_script_test(index_bench_resolve_smoke ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/bench_resolve_smoke.sh
  $<TARGET_FILE:index_bench_smoke>)
set_tests_properties(index_bench_resolve_smoke PROPERTIES SKIP_RETURN_CODE 77)
