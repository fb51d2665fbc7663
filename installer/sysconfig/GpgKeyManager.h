#pragma once
// Signing keys of the product repositories, handed to the system's package
// manager so that it accepts the product's signed packages.
//
// rpm keeps keys in its database, where the product's keys of earlier runs
// would pile up: the first import of a manager removes the product's keys
// that are installed (those whose user id is one of productKeyUserIds()),
// then each distinct key is imported once. Removing before every import
// would leave only the last key of a run, and packages of the other
// repositories would then fail their signature check.
//
// APT gets no key in its global trusted set (such a key would vouch for every
// repository): each key becomes a keyring file of its own under
// keyringDirectory(), named after the key text, which the product's source
// lines name with "signed-by=".
//
// A key that the tool refuses is no error: the package manager then refuses
// the repository's packages, which is where the user sees it.
#include <memory>
#include <set>
#include <string>
#include <vector>

class Opsys;

class GpgKeyManager {
public:
    virtual ~GpgKeyManager();
    // Imports one public key given as (armored) text.
    virtual void importKey(const std::string& key) = 0;
};

class YumGpgKeyManager : public GpgKeyManager {
public:
    YumGpgKeyManager();
    ~YumGpgKeyManager() override;
    void importKey(const std::string& key) override;

    // Removes the product's signing keys from the rpm database. Never
    // raises: a failing query or removal is logged and ends the step.
    static void removeInstalledOrvikKeys();
    // The user ids of the product's package-signing keys (current, former).
    static const std::vector<std::string>& productKeyUserIds();

private:
    bool oldKeysRemoved_;
    std::set<std::string> imported_;
};

class AptGpgKeyManager : public GpgKeyManager {
public:
    AptGpgKeyManager();
    ~AptGpgKeyManager() override;
    // Writes the key's keyring file (dearmored), replacing an older copy.
    void importKey(const std::string& key) override;

    // The keyring file of a key; the same text always gives the same path.
    static std::string keyringPath(const std::string& key);
    // "/etc/apt/keyrings" unless a test points it elsewhere.
    static std::string& keyringDirectory();

private:
    std::set<std::string> imported_;
};

// The key manager of the system: APT on Debian-like systems, rpm on
// RedHat-like ones; any other system raises a repository error.
std::unique_ptr<GpgKeyManager> createGpgKeyManager();
std::unique_ptr<GpgKeyManager> createGpgKeyManager(const Opsys& os);
