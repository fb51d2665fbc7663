#pragma once
// Installing and removing the panel's extensions, which are not system
// packages: the panel's extension utility does the work. Detection of what
// is installed is in installer/sources/ExtensionUtility.h.
//
// The utility wants ORVIK_INTERNAL_PHP_EXEC=1; it is given to the child
// alone (see ExtensionUtility.cpp). Codes and addresses reach the utility as
// single argument words: no value from a catalog is ever shell text.
#include "common/packages/Repository.h"

// Installs or upgrades one extension from its download address. A non-zero
// exit raises err_ext_package_install; anything but an extension package
// (null included) does nothing.
void installExtensionPackage(const Package* package);
// Removes one extension. A non-zero exit raises err_ext_package_remove;
// anything but an extension package does nothing.
void uninstallExtensionPackage(const Package* package);

// Installs the extension packages of the list that are not installed, in
// list order; the first failure ends the call.
void installExtensionPackages(Repository& repository, const cpkgs_t& list);
// Uninstalls the installed extensions that the list's removers stand for, in
// list order; the first failure ends the call.
void removeExtensionPackages(Repository& repository, const cpkgs_t& list);
