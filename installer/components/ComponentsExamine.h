#pragma once
// The checking programs the catalog attaches to builds and components, run
// before and after an installation. Each program reports through its exit
// code (0 nothing to say, 2 a critical issue, anything else a warning) and
// its output; every program that reports something leaves one result.
//
// The lists of programs are fixed when the object is made, from the install
// and request modes of the component tree at that moment. Running a list
// never raises for a problem of one program (it becomes that program's
// result); a termination request of the user ends the run with the
// user-cancel error, and no further program starts after it.
//
// Programs come from the update source: paths stay inside the source, the
// program and its script run from a private copy in a root-only temporary
// directory, and the catalog's option text reaches the program as separate
// argument words, never as shell syntax.
//
// The fetcher is not owned and must outlive the object. One thread.
#include <string>
#include <vector>

#include "common/base/checked_pointer.h"

class ComponentManager;
class FileFetcher;

// One program to run.
struct ExamineEntry {
    std::string scope;
    std::string name;
    std::string script;    // relative to base_dir
    std::string launcher;  // relative to base_dir; empty: the script runs by itself
    std::string options;   // argument words, quoted as split_quoted reads them
    std::string base_dir;  // the declaring build file's directory in the source, ending in "/"
    std::string context;   // for the log: the release or the component name
};

// What one program reported.
struct ExamineResult {
    std::string name;
    std::string output;  // its standard output
    std::string error;   // its standard error, or why it could not be launched
    bool critical;
};

typedef std::vector<ExamineEntry> examine_entries_t;
typedef std::vector<ExamineResult> examine_results_t;

class ComponentsExamine {
public:
    // What the run does to the thing examined.
    enum mode_t { MODE_INSTALL = 1, MODE_UPGRADE = 2, MODE_UPDATE = 3, MODE_NONE = 4 };

    // Collects the entries from the tree as it stands; a null manager gives
    // empty lists.
    ComponentsExamine(const ComponentManager* manager, const FileFetcher* fetcher);
    ~ComponentsExamine();
    ComponentsExamine(const ComponentsExamine&) = delete;
    ComponentsExamine& operator=(const ComponentsExamine&) = delete;

    // Each runs its list into its results (emptied first, unless the list is
    // empty). doPreExamine and doPostExamine: true when nothing reported;
    // doPreExamineAndCheckForCriticalIssues: true when nothing critical.
    bool doPreExamine();
    bool doPreExamineAndCheckForCriticalIssues();
    bool doPostExamine();

    const examine_results_t& getPreResults() const { return preResults_; }
    const examine_results_t& getPostResults() const { return postResults_; }
    const examine_entries_t& getPreEntries() const { return pre_; }
    const examine_entries_t& getPostEntries() const { return post_; }

    static bool hasCriticalIssues(const examine_results_t& results);
    // The examination mode of a build whose release has this update mode.
    static int modeOfReleaseUpdate(int updateMode);
    // Whether a scope word accepts the mode; *post tells the list it fills.
    // False for an unknown word.
    static bool scopeAccepts(const std::string& scope, int mode, bool* post);

private:
    // Runs one list; the caller's name goes into the log.
    void run(const examine_entries_t& entries, examine_results_t& results, bool post, const char* operation);

    examine_entries_t pre_;
    examine_entries_t post_;
    checked_pointer<const FileFetcher> fetcher_;
    examine_results_t preResults_;
    examine_results_t postResults_;
};

// The text shown to users for a list of results: each result's name, then
// its error text line by line through formatLine.
class ExamineResultFormatter {
public:
    virtual ~ExamineResultFormatter();
    // Two blanks and the line without its trailing white space.
    virtual std::string formatLine(const std::string& line);
    std::string format(const examine_results_t& results);
};
