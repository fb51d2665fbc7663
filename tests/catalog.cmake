# The product catalog: records, the catalog reader and its filters against
# fixture catalogs (local, HTTP and FTP sources, a real dpkg database), and
# the release compatibility check.
cadrelle_test(catalog_records_test unit/catalog/catalog_records_test.cpp)
cadrelle_test(buildmanager_test unit/catalog/buildmanager_test.cpp)
cadrelle_test(compat_test unit/catalog/compat_test.cpp)
cadrelle_test(package_actions_test unit/catalog/package_actions_test.cpp)
