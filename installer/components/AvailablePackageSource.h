#pragma once
// What the component tree asks of the run's package-system configurator:
// the package that the system's package manager would install under a name.
// The configurator lives in a later layer (sysconfig) and answers through
// this interface, so the tree never includes it; tests answer with a small
// table of their own.
#include <string>

class Package;

class AvailablePackageSource {
public:
    virtual ~AvailablePackageSource();
    // The package under that name (a key-package name may carry a prefix
    // ending in "/"), or null; owned by the answering side.
    virtual Package* getAvailablePackage(const std::string& name) = 0;
};
