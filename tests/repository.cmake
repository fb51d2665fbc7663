# Package file readers, the repository and the installed-package sources.
cadrelle_test(pkgreader_test unit/pkgreader_test.cpp)
cadrelle_test(repository_test unit/repository_test.cpp)
cadrelle_test(pkgsource_test unit/pkgsource_test.cpp)
