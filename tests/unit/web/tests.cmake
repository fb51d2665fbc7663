# The web area: the self-signed certificate.
cadrelle_test(web_certificate_test unit/web/certificate_test.cpp)
