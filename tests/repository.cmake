# Package file readers, the repository and the installed-package sources.
cadrelle_test(pkgreader_test unit/packages/pkgreader_test.cpp)
cadrelle_test(repository_test unit/packages/repository_test.cpp)
cadrelle_test(pkgsource_test unit/packages/pkgsource_test.cpp)
