#pragma once
// The action-time report: cd_action_time.xml in the log directory keeps one
// `action` record per installation step (when it ended, how long it took,
// whether it succeeded, which panel release was left and which reached, and
// which components were installed, upgraded or removed). Earlier records
// stay; the file is replaced through a temporary file and a rename, so a
// crash leaves the old or the new file, never a cut one. A missing directory
// is made as start-up makes the log directory (root's, 0700).
//
// Writing the report never fails a run: every problem ends in one log line.
// The file is read and rewritten without a lock; installer runs exclude each
// other through the install lock.
#include <ctime>
#include <string>
#include <vector>

class BuildManager;
class ComponentManager;

class TimeReport {
public:
    struct ComponentRecord {
        std::string name;  // full name, product/component
        std::string mode;  // "I" installed, "U" upgraded, "R" removed
        std::string from;  // "U" only: the version installed before
        std::string to;    // "U" only: the version this run installs
    };
    struct ReleaseRecord {
        std::string id;
        std::string action;  // Release::getActionName
        int updateMode;      // Release::getUpdateMode
    };

    // Starts the clock. directory: where the report lives (the log
    // directory unless a test says otherwise).
    explicit TimeReport(const std::string& directory = defaultDirectory());

    // Records the step as ended now: the panel releases of the catalog, the
    // component changes of the tree (none without a tree), and appends the
    // record to the file. Raises nothing.
    void report(const BuildManager* catalog, const ComponentManager* components, bool success);

    std::string filePath() const { return directory_ + "/cd_action_time.xml"; }
    static std::string defaultDirectory();

    // The products whose releases the report records: the panel and the two
    // other products of its family.
    static const char* const PANEL_PRODUCTS[3];

private:
    void save();

    std::time_t start_;
    long duration_ = 0;
    std::string status_;
    std::vector<ComponentRecord> components_;
    std::vector<ReleaseRecord> releases_;
    std::string directory_;
};
