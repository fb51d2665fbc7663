# The package sources: product repositories (local and over the loopback HTTP
# server), local RPM directories built with rpmbuild, cache files, and
# installed extensions through a stand-in of the extension utility.
cadrelle_test(sources_product_test unit/sources/product_sources_test.cpp)
