#pragma once
// The items of a micro-update patch: a file item replaces (or creates) one
// file of the installed product with content from the update source, a shell
// item runs one command line. Each item goes through check (count the work),
// prepare (fetch what is needed) and apply (write or run); the patch manager
// runs each step over every item of a product's patches before the next, so
// nothing is written before every content file has arrived and passed its
// MD5 check.
//
// Items are owned by their patch through shared pointers. The progress
// counters are the patch manager's, shared; the fetcher is the manager's own
// and outlives the items.
#include <memory>
#include <string>
#include <vector>

#include "installer/download/ProgressValue.h"

class FileFetcher;

class MUEntity {
public:
    enum status_t {
        MU_NEW = 0,
        MU_CHECKED = 1,
        MU_PREPARED = 2,
        MU_NOTHING_TO_DO = 3,
        MU_FAILED = 4,
        MU_APPLIED = 5
    };
    typedef std::shared_ptr<ProgressValue<unsigned long>> progress_ptr;

    explicit MUEntity(const progress_ptr& patchProgress);
    virtual ~MUEntity();
    MUEntity(const MUEntity&) = delete;
    MUEntity& operator=(const MUEntity&) = delete;

    virtual void check() = 0;
    virtual void prepare() = 0;
    virtual void apply() = 0;

    status_t getStatus() const { return status; }

    // The "(n of m)" progress text of an item: the message, then the
    // placeholder pair, then the path or command with every "%" doubled, as
    // the patch line formats the whole text with the counter's value and
    // total.
    static std::string progressText(const std::string& what, const std::string& subject);

protected:
    status_t status;
    progress_ptr patchProgress;
};

class MUEntityFile : public MUEntity {
public:
    // target: absolute path on this system; relPath: path of the content on
    // the update source, relative to it.
    MUEntityFile(FileFetcher* fetcher, const std::string& relPath, const std::string& target,
                 const std::string& md5, bool create_new, const progress_ptr& patchProgress,
                 const progress_ptr& downloadProgress);

    // Owner and group names (empty: unchanged) and the mode bits to set and
    // to clear over those of the existing file.
    void setPermissions(const std::string& userName, const std::string& groupName, unsigned setBits,
                        unsigned clearBits);
    // The directories a target must lie in (each absolute, without a final
    // "/"); empty allows any absolute path. Checked on the path as written
    // and again on the file a link leads to.
    void setAllowedRoots(const std::vector<std::string>& roots) { allowedRoots = roots; }

    void check() override;
    void prepare() override;
    void apply() override;

    const std::string& getTarget() const { return target; }
    const std::string& getRelPath() const { return relPath; }
    unsigned getMode() const { return mode; }
    int getUid() const { return uid; }
    int getGid() const { return gid; }
    const std::string& getUserName() const { return userName; }
    const std::string& getGroupName() const { return groupName; }
    unsigned getSetBits() const { return setBits; }
    unsigned getClearBits() const { return clearBits; }

    // Refuses a target that is not absolute, holds a ".." or "." component
    // or a control character, or lies outside every root (when roots are
    // given).
    static void checkTarget(const std::string& path, const std::vector<std::string>& roots);

private:
    bool applicable() const;
    // The file the target stands for: itself, or the file its links resolve
    // to. Replacing that file patches what the link shows; replacing the link
    // would leave the real file unpatched.
    std::string resolvedTarget() const;
    // Owner, group and mode for the new file, from the file `name` in the
    // open directory dir (when there is one) and the permission settings.
    void parseUnixPermissions(int dir, const std::string& name);
    void writeFile(int dir, const std::string& dirPath, const std::string& name, const std::string& source);

    FileFetcher* fetcher;  // not owned
    std::string relPath;
    std::string localPath;
    std::string target;
    std::string md5;
    bool create_new;
    progress_ptr downloadProgress;
    std::string userName;
    std::string groupName;
    unsigned setBits;
    unsigned clearBits;
    int uid;
    int gid;
    unsigned mode;
    std::vector<std::string> allowedRoots;
};

class MUEntityCmd : public MUEntity {
public:
    MUEntityCmd(const progress_ptr& patchProgress, const std::string& cmd);

    void check() override;
    void prepare() override;
    void apply() override;

    const std::string& getCommand() const { return cmd; }

private:
    std::string cmd;
};

// The targets written since the last relabel, in the order written.
std::vector<std::string>& patchedFiles();
// Restores the SELinux labels of the patched files in one run of the first
// relabel tool that exists, and empties the list (also without a tool).
void restoreSELinuxContext(const std::vector<std::string>& tools = {"/sbin/restorecon", "/usr/sbin/restorecon"});
