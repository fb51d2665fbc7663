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

