// The examination programs of builds and components: collecting the ones the
// selection calls for, running them one after the other and keeping what
// they report.
//
// A program is launched from a private copy: the fetched script (and its
// launcher) is copied into a fresh mkdtemp directory (root's, mode 0700) and
// made executable there, so the update source's own files are never changed
// and no other user can swap the file between the copy and the start. The
// command line holds nothing but shell-quoted words, and "exec" makes the
// program take the shell's place: a termination request's SIGTERM then
// reaches the program itself, and a signal that ends it is seen as such.
#include "installer/components/ComponentsExamine.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cxxabi.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>

#include <boost/format.hpp>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/Regexp.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/system/Exec.h"
#include "common/system/Progress.h"
#include "common/system/fileops.h"
#include "installer/catalog/Build.h"
#include "installer/catalog/Release.h"
#include "installer/components/CdComponent.h"
#include "installer/components/ComponentManager.h"
#include "installer/download/FileFetcher.h"

namespace {

// /bin/sh could not be started (the command runner's own code).
const int SHELL_START_FAILED = 251;

struct ScopeRule {
    const char* word;
    bool post;
    int mode;  // 0: every mode but none
};

const ScopeRule SCOPES[] = {
    {"pre_install", false, ComponentsExamine::MODE_INSTALL},
    {"pre_upgrade", false, ComponentsExamine::MODE_UPGRADE},
    {"pre_update", false, ComponentsExamine::MODE_UPDATE},
    {"pre_any", false, 0},
    {"post_install", true, ComponentsExamine::MODE_INSTALL},
    {"post_upgrade", true, ComponentsExamine::MODE_UPGRADE},
    {"post_update", true, ComponentsExamine::MODE_UPDATE},
    {"post_any", true, 0},
};

bool sameExamination(const ExamineEntry& a, const ExamineEntry& b) {
    return a.scope == b.scope && a.name == b.name && a.script == b.script && a.launcher == b.launcher &&
           a.options == b.options;
}

// Offers the entries of the builds and components the run changes. Each
// build's own examinations are offered once, however many of its
// components qualify.
class GetComponentForExamine : public ComponentManager::Visitor {
public:
    GetComponentForExamine(examine_entries_t* pre, examine_entries_t* post) : pre_(pre), post_(post) {}

    void visit(CdComponent& c) override {
        const int mode = c.getInstallMode();
        const request_mode_t request = c.getRequestMode();
        const bool installs = request == REQ_INSTALL &&
                              (mode == CdComponent::MODE_INSTALL || mode == CdComponent::MODE_UPGRADE);
        const bool removes = request == REQ_REMOVE && c.isInstalled();
        if ((installs || removes) && builds_.insert(c.getBuild().get()).second) {
            const Build& build = *c.getBuild();
            const std::shared_ptr<Release> release = build.getParent();
            const int buildMode = release ? ComponentsExamine::modeOfReleaseUpdate(release->getUpdateMode())
                                          : ComponentsExamine::MODE_NONE;
            const std::string context = release ? release->name : std::string();
            for (const BuildInfFile::examine_t& x : build.examine_entries) offer(x, buildMode, context);
        }
        if (installs)
            for (const Component::examine_t& x : c.getExamines()) offer(x, mode, c.getName());
    }

private:
    void offer(const Component::examine_t& x, int mode, const std::string& context) {
        bool post = false;
        if (!ComponentsExamine::scopeAccepts(x.scope, mode, &post)) return;
        ExamineEntry entry{x.scope, x.name, x.script, x.launcher, x.options, x.base_dir, context};
        examine_entries_t& list = post ? *post_ : *pre_;
        for (const ExamineEntry& present : list)
            if (sameExamination(present, entry)) return;
        list.push_back(entry);
        Log(2) << "Examination added: " << entry.name << ", context=" << entry.context
               << ", script=" << entry.base_dir + entry.script
               << ", launcher=" << (entry.launcher.empty() ? std::string() : entry.base_dir + entry.launcher)
               << ", options=" << entry.options;
    }

    examine_entries_t* pre_;
    examine_entries_t* post_;
    std::set<const Build*> builds_;
};

// A directory only root can enter, removed with its content at the end.
class ScriptDirectory {
public:
    ScriptDirectory()
        : dir_(fileops::temp_directory() + "cadrelle-examine.", "a private directory for the checking script") {}

    // A copy of the fetched file under its path in the source.
    std::string copyIn(const std::string& fetched, const std::string& sourcePath) const {
        const std::string copy = dir_.path() + "/" + sourcePath;
        const std::string dir = fileops::dirname(copy);
        if (dir != dir_.path()) fileops::create_directory(dir);
        fileops::copy_data(fetched, copy);
        return copy;
    }

private:
    fileops::PrivateDirectory dir_;
};

// The path of a file of the entry in the source. A build file at the
// source's root has the base directory "/": that is the root, no absolute
// path.
std::string sourcePath(const ExamineEntry& entry, const std::string& file) {
    // The catalog's own text is checked alone as well: joined to the base
    // directory a leading "/" would pass for a subdirectory.
    FileFetcher::checkConfined(file);
    return (entry.base_dir == "/" ? std::string() : entry.base_dir) + file;
}

struct Outcome {
    std::string commandLine;
    int code = 0;
    bool critical = false;
    std::string output;
    std::string errors;
};

// Fetches, prepares and runs one program. Raises when it cannot be launched;
// *scriptLocal names the script's local copy once it was fetched.
Outcome launch(const ExamineEntry& entry, FileFetcher& fetcher, std::string* scriptLocal) {
    const std::string scriptSource = sourcePath(entry, entry.script);
    const std::string launcherSource =
        entry.launcher.empty() ? std::string() : sourcePath(entry, entry.launcher);
    // Malformed option text refuses the entry before anything is fetched.
    const std::vector<std::string> options = split_quoted(entry.options);

    const std::string fetchedScript = fetcher.getFile(scriptSource);
    *scriptLocal = fetchedScript;
    const ScriptDirectory dir;
    const std::string script = dir.copyIn(fetchedScript, scriptSource);
    std::string program = script;
    std::vector<std::string> args;
    if (!launcherSource.empty()) {
        program = dir.copyIn(fetcher.getFile(launcherSource), launcherSource);
        args.push_back(script);
    }
    args.insert(args.end(), options.begin(), options.end());

    ::chmod(program.c_str(), 0700);
    // Lets the program run where SELinux enforces; without SELinux chcon
    // fails, and that is fine.
    execute("chcon system_u:object_r:bin_t:s0 " + shell_quote(program), false, false);

    Outcome outcome;
    outcome.commandLine = shell_quote(program);
    for (const std::string& a : args) outcome.commandLine += " " + shell_quote(a);

    std::istringstream empty;
    std::ostringstream out, err;
    int status;
    {
        Exec run("exec " + outcome.commandLine, &empty, &out, &err);
        run.setKillOnCancel(true);
        status = run.wait(false);
    }
    outcome.output = out.str();
    outcome.errors = err.str();
    if (WIFEXITED(status)) {
        outcome.code = WEXITSTATUS(status);
        if (outcome.code == SHELL_START_FAILED)
            throw error(4, 1, 0, 3) << msg(msgkey::err_exec_execfail) << " " << outcome.errors;
    } else {
        // The raw status: the signal, plus 128 with a core dump.
        outcome.code = status;
    }
    // Only the code classifies the result, however the program ended: an
    // examination interrupted by SIGINT (raw status 2) did not pass, and
    // must not let the installation go on.
    outcome.critical = outcome.code == 2;
    return outcome;
}

ExamineResult launchFailure(const ExamineEntry& entry, const std::string& scriptLocal,
                            const std::string& why) {
    const std::string shown =
        scriptLocal.empty() ? fileops::filename(entry.base_dir + entry.script) : scriptLocal;
    const std::string text =
        (boost::format(msg(msgkey::err_examine_launch_failed)) % shown).str() + "\n" + why;
    Log(1) << "Examination " << entry.name << " (" << entry.context << ") not launched: " << text;
    return ExamineResult{entry.name, std::string(), text, false};
}

// Runs one entry; whatever goes wrong with it becomes its result. Only the
// user's cancel passes.
void runEntry(const ExamineEntry& entry, FileFetcher& fetcher, examine_results_t& results) {
    std::string scriptLocal;
    Outcome outcome;
    try {
        outcome = launch(entry, fetcher, &scriptLocal);
    } catch (const error& e) {
        if (e.canceled()) throw;
        results.push_back(launchFailure(entry, scriptLocal, e.message()));
        return;
    } catch (const std::exception& e) {
        results.push_back(launchFailure(entry, scriptLocal, std::string(e.what()) + "\n"));
        return;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        results.push_back(launchFailure(entry, scriptLocal, "unexpected exception\n"));
        return;
    }
    Log(2) << "Examination executed [" << outcome.commandLine << "] with code " << outcome.code
           << "\n Output:\n"
           << outcome.output << "\n Error:\n"
           << outcome.errors;
    if (outcome.code != 0)
        results.push_back(ExamineResult{entry.name, outcome.output, outcome.errors, outcome.critical});
}

}  // namespace

ComponentsExamine::ComponentsExamine(const ComponentManager* manager, const FileFetcher* fetcher)
    : fetcher_(fetcher) {
    if (!manager) return;
    GetComponentForExamine collector(&pre_, &post_);
    manager->accept(collector);
}

ComponentsExamine::~ComponentsExamine() = default;

int ComponentsExamine::modeOfReleaseUpdate(int updateMode) {
    switch (updateMode) {
        case Release::UM_INSTALL: return MODE_INSTALL;
        case Release::UM_UPDATE:
        case Release::UM_UPGRADE: return MODE_UPGRADE;
        case Release::UM_UP2DATE: return MODE_UPDATE;
        default: return MODE_NONE;
    }
}

bool ComponentsExamine::scopeAccepts(const std::string& scope, int mode, bool* post) {
    for (const ScopeRule& rule : SCOPES) {
        if (scope != rule.word) continue;
        if (post) *post = rule.post;
        return rule.mode == 0 ? mode != MODE_NONE : mode == rule.mode;
    }
    return false;
}

bool ComponentsExamine::hasCriticalIssues(const examine_results_t& results) {
    for (const ExamineResult& r : results)
        if (r.critical) return true;
    return false;
}

void ComponentsExamine::run(const examine_entries_t& entries, examine_results_t& results, bool post,
                            const char* operation) {
    const std::string text = msg(msgkey::examine_perform);
    Progress::step(post ? "examine_postsetup" : "examine_presetup", text);
    Log(0) << text;
    results.clear();
    // The run's own copy: fetching moves a progress line of its own.
    FileFetcher fetcher(*fetcher_);
    for (const ExamineEntry& entry : entries) {
        // A stop request ends the run here: no program starts after it.
        Progress::checkStop();
        runEntry(entry, fetcher, results);
    }
    Progress::checkStop();
    Log(3) << operation << ": " << results.size() << " of " << entries.size() << " examinations reported";
}

bool ComponentsExamine::doPreExamine() {
    if (pre_.empty()) {
        Log(1) << "ComponentsExamine::doPreExamine: no components for examination";
        return true;
    }
    run(pre_, preResults_, false, "ComponentsExamine::doPreExamine");
    return preResults_.empty();
}

bool ComponentsExamine::doPreExamineAndCheckForCriticalIssues() {
    if (pre_.empty()) {
        Log(1) << "ComponentsExamine::doPreExamineAndCheckForCriticalIssues: no components for examination";
        return true;
    }
    run(pre_, preResults_, false, "ComponentsExamine::doPreExamineAndCheckForCriticalIssues");
    return !hasCriticalIssues(preResults_);
}

bool ComponentsExamine::doPostExamine() {
    if (post_.empty()) {
        Log(1) << "ComponentsExamine::doPostExamine: no components for examination";
        return true;
    }
    run(post_, postResults_, true, "ComponentsExamine::doPostExamine");
    return postResults_.empty();
}

ExamineResultFormatter::~ExamineResultFormatter() = default;

std::string ExamineResultFormatter::formatLine(const std::string& line) {
    return "  " + trim_right(line);
}

std::string ExamineResultFormatter::format(const examine_results_t& results) {
    std::string text;
    for (const ExamineResult& r : results) {
        text += r.name + "\n";
        if (r.error.empty()) continue;
        std::istringstream lines(r.error);
        std::string line;
        while (std::getline(lines, line)) text += formatLine(line) + "\n";
    }
    return text;
}
