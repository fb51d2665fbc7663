# Package model: versions, dependencies, packages, cache records, components.
cadrelle_test(version_test unit/version_test.cpp)
cadrelle_test(dependency_test unit/dependency_test.cpp)
cadrelle_test(package_test unit/package_test.cpp)
cadrelle_test(component_test unit/component_test.cpp)
cadrelle_test(pkgcache_test unit/pkgcache_test.cpp)
