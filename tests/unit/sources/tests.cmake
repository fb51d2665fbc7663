# The package sources: product repositories (local and over the loopback HTTP
# server), local RPM directories built with rpmbuild, cache files, and
# installed extensions through a stand-in of the extension utility.
cadrelle_test(sources_product_test unit/sources/product_sources_test.cpp)
cadrelle_test(sources_local_test unit/sources/local_sources_test.cpp)
cadrelle_test(sources_extension_test unit/sources/extension_source_test.cpp)
cadrelle_test(sources_manager_test unit/sources/source_manager_test.cpp)
cadrelle_test(sources_repodata_test unit/sources/repodata_source_test.cpp)
cadrelle_test(sources_mirror_test unit/sources/mirror_test.cpp)
