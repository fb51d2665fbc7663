# The web area: the self-signed certificate.
cadrelle_test(web_certificate_test unit/web/certificate_test.cpp)
# The local-socket transport between real processes: the framed client and
# the stub backend of tests/servers beside the server and client ends, a
# connector running as nobody.
cadrelle_test(web_transport_test unit/web/transport_test.cpp)

# The answer document and the request readers, over real catalogs, a real
# progress record and real examination scripts.
cadrelle_test(web_protocol_test unit/web/protocol_test.cpp)
cadrelle_test(web_parsers_test unit/web/parsers_test.cpp)
