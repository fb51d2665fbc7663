#pragma once
// An operating system as five strings: the one the installer runs on
// (detected once per process) or the one a catalog build is made for.
#include <iosfwd>
#include <memory>
#include <string>

class Opsys {
public:
    struct opsys_rep {
        std::string name;         // "Linux"
        std::string vendor;       // "Debian", "Ubuntu", "CentOS", "RedHat", ...
        std::string version;      // "12.5", "7.9.2009", "el6.10", ...
        std::string arch;         // "x86_64", "i686", ...
        std::string environment;  // "" or "kn" inside a Kestrelon container

        // 'vendor' 'name' 'version' 'arch' [under environment]
        void print(std::ostream& os) const;
    };

    // Fills the fields from the running system. The release files and /proc
    // entries are looked up below root ("" for the real system), so tests can
    // point detection at a tree of their own.
    struct opsys_detect : opsys_rep {
        opsys_detect() : opsys_detect(std::string()) {}
        explicit opsys_detect(const std::string& root);
    };

    // The detected system, detected on first use.
    Opsys();
    Opsys(const std::string& name, const std::string& vendor, const std::string& version,
          const std::string& arch, const std::string& environment);
    // A handle on a record made elsewhere (such as a detection under a root).
    explicit Opsys(std::shared_ptr<opsys_rep> rep);

    opsys_rep* operator->() const { return rep_.get(); }
    opsys_rep& operator*() const { return *rep_; }

    bool isRedHatLike() const;
    bool isDebianLike() const;
    // Whether the system this handle describes (a build's requirement) fits
    // the machine; lenient lets empty fields match anything.
    bool isCompatible(const Opsys& machine, bool lenient) const;
    bool isVersionCompatible(const std::string& other, bool lenient) const;
    bool isArchCompatible(const std::string& machineArch, bool lenient) const;

    // Set by the options before the first detection; later changes do not
    // alter the detected record.
    static std::string override_name;
    static std::string override_vendor;
    static std::string override_version;
    static std::string override_arch;
    static std::string override_environment;

private:
    std::shared_ptr<opsys_rep> rep_;
};

std::ostream& operator<<(std::ostream& os, const Opsys::opsys_rep& rep);
