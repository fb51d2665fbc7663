#pragma once
// One RPM transaction through librpm: package files to install (as an
// upgrade, replacing older versions of their names) and installed packages
// to erase, checked, ordered and run as one unit, the way "rpm -U" and
// "rpm -e" would run them, but both kinds in one transaction.
//
// The target is a root directory and a database path below it; tests point
// both at a private tree so that the machine's own database is never
// touched. librpm's macros and log callback are process-wide: while a
// transaction object lives it owns them (the database path macro is pushed
// and popped, the log callback set and given back), so only one may live at
// a time, on the installing thread.
#include <memory>
#include <string>
#include <vector>

struct RpmTarget {
    // Where packages go; scriptlets run chrooted into it when it is not "/".
    std::string rootDir = "/";
    // The database directory below rootDir; empty: what the rpm
    // configuration says.
    std::string dbPath;
};

class RpmTransaction {
public:
    // err_rpm_read_config when librpm cannot be configured.
    explicit RpmTransaction(const RpmTarget& target);
    ~RpmTransaction();
    RpmTransaction(const RpmTransaction&) = delete;
    RpmTransaction& operator=(const RpmTransaction&) = delete;

    // err_rpmdb_open, err_pkgread_rpmts or err_pkg_instadd.
    void addInstall(const std::string& path);
    // Every installed package of that name; false when none is installed.
    bool addErase(const std::string& name);
    bool empty() const { return installs_.empty() && erases_.empty(); }

    // Checks, orders and runs the transaction. Failures: err_rpmtrans_check
    // (unmet dependencies or conflicts; nothing was changed) and
    // err_rpmtrans_err (some element failed, a scriptlet for one); the
    // problems and what rpm and the scriptlets printed are in output().
    void run();

    // What librpm logged and the scriptlets printed, so far.
    const std::string& output() const { return output_; }
    // librpm's result of the run: 0 success, anything else a failure; -1
    // also before the run.
    int returnCode() const { return returnCode_; }
    // The transaction told as the equivalent rpm commands, for reports.
    std::string describe() const;

    struct Impl;

private:
    void openDatabase();

    RpmTarget target_;
    std::unique_ptr<Impl> impl_;
    std::vector<std::string> installs_;
    std::vector<std::string> erases_;
    std::string output_;
    int returnCode_;
};
