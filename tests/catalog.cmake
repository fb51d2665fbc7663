# The product catalog: records, the catalog reader and its filters against
# fixture catalogs (local, HTTP and FTP sources, a real dpkg database), and
# the release compatibility check.
cadrelle_test(catalog_records_test unit/catalog_records_test.cpp)
cadrelle_test(buildmanager_test unit/buildmanager_test.cpp)
cadrelle_test(compat_test unit/compat_test.cpp)
