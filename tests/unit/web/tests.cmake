# The web area: the self-signed certificate.
cadrelle_test(web_certificate_test unit/web/certificate_test.cpp)
# The local-socket transport between real processes: the framed client and
# the stub backend of tests/servers beside the server and client ends, a
# connector running as nobody.
cadrelle_test(web_transport_test unit/web/transport_test.cpp)
# The answer document, the request readers and the tree answers, over real
# catalogs, component trees, settings and a real progress record.
cadrelle_test(web_protocol_test unit/web/protocol_test.cpp)
cadrelle_test(web_parsers_test unit/web/parsers_test.cpp)
cadrelle_test(web_trees_test unit/web/trees_test.cpp)

# Smoke run of the web backend benchmark: few rounds of small sizes, the
# answers checked, no time judged.
add_executable(web_backend_bench_smoke ${CMAKE_SOURCE_DIR}/bench/web_backend_bench.cpp)
target_link_libraries(web_backend_bench_smoke PRIVATE installer_core)
target_compile_definitions(web_backend_bench_smoke PRIVATE CADRELLE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_test(NAME web_backend_bench_smoke COMMAND ${CMAKE_SOURCE_DIR}/tests/nsrun.sh $<TARGET_FILE:web_backend_bench_smoke> --smoke)
