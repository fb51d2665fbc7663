# Package model: versions, dependencies, packages, cache records, components.

# dpkg's own version comparison (libdpkg, the code of `dpkg --compare-versions`)
# over a list of pairs in one process, for the differential version test.
# Outside the sanitizers, as the static libdpkg is.
pkg_check_modules(LIBDPKG REQUIRED libdpkg)
add_executable(dpkg_compare fixtures/package_model/dpkg_compare.c)
target_compile_options(dpkg_compare PRIVATE -fno-sanitize=all ${LIBDPKG_STATIC_CFLAGS})
target_link_options(dpkg_compare PRIVATE -fno-sanitize=all)
target_link_libraries(dpkg_compare PRIVATE ${LIBDPKG_STATIC_LDFLAGS})

cadrelle_test(version_test unit/packages/version_test.cpp)
add_dependencies(version_test dpkg_compare)
target_compile_definitions(version_test PRIVATE DPKG_COMPARE="$<TARGET_FILE:dpkg_compare>")
cadrelle_test(dependency_test unit/packages/dependency_test.cpp)
cadrelle_test(package_test unit/packages/package_test.cpp)
cadrelle_test(component_test unit/packages/component_test.cpp)
cadrelle_test(pkgcache_test unit/packages/pkgcache_test.cpp)
cadrelle_test(model_storage_test unit/packages/model_storage_test.cpp)
cadrelle_test(pkgimage_test unit/packages/pkgimage_test.cpp)
