# Package model: versions, dependencies, packages, cache records, components.
cadrelle_test(version_test unit/packages/version_test.cpp)
cadrelle_test(dependency_test unit/packages/dependency_test.cpp)
cadrelle_test(package_test unit/packages/package_test.cpp)
cadrelle_test(component_test unit/packages/component_test.cpp)
cadrelle_test(pkgcache_test unit/packages/pkgcache_test.cpp)
cadrelle_test(model_storage_test unit/packages/model_storage_test.cpp)
