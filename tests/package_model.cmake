# Package model: versions, dependencies, packages, cache records, components.
cadrelle_test(version_test unit/version_test.cpp)
cadrelle_test(dependency_test unit/dependency_test.cpp)
