// The resolver's problem reports: why a blacklisted package is there, why
// two packages clash, and the dependency report the installer adds to its
// error.
#include <sstream>
#include <unordered_set>

#include <boost/format.hpp>

#include "common/resolver/FunctionTrace.h"
#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/resolver/PkgManager.h"
#include "common/resolver/PkgManagerUtil.h"

using namespace pkgmanager_util;

namespace {


// The null test and isFile() must come before the static_cast, which is valid only for a file
// dependency. Null entries and directories yield false, so a directory that both packages provide
// is never reported as a file conflict.
bool is_plain_file(const DependencyPtr& d) {
    return d && d->isFile() && !static_cast<const DependencyFile*>(d.get())->isDirectory();
}

}  // namespace

// Follows the blacklist reasons down from one package and appends to reports as it goes, so the
// outermost problem comes first and its causes after it. A package with no blacklist entry adds
// only a log line.
void PkgManager::explainProblem(const Package* package, std::set<const Package*>& visited) {
    FunctionTrace trace = FunctionTrace::lazy([&] { return "explainProblem for " + str(package); });
    auto entry = blackList.find(package);
    if (entry == blackList.end()) {
        Log(1) << "There is no explanation for the \"" << package->getName() << "\" package.";
        return;
    }
    // Marked before any recursion: if A needs something only B resolves and B's own reason leads
    // back to A, the walk stops there instead of looping.
    visited.insert(package);
    Log(1) << "Searching problems for the \"" << package->getName() << "\" package.";
    const ReasonPtr reason = entry->second;
    if (const auto* u = dynamic_cast<const ReasonUnresolved*>(reason.get())) {
        const DependencyPtr& d = u->requirement;
        const std::string t = (boost::format(msg(msgkey::err_dep_from_pkg_unresolved)) % str(package) % str(d)).str();
        Log(1) << "    " << t;
        reports.push_back(t);
        cpkgs_t masters;
        for (std::size_t i = 0; i < d->resolversCount(); ++i) {
            const DependencyPtr provide = d->getResolver(static_cast<unsigned>(i));
            // One package can be added twice when two of its provides resolve the requirement; the
            // visited test below keeps it from being explained twice.
            if (provide) masters.push_back(provide->getMaster());
        }
        // With no resolver there is no deeper cause to follow, so the chain ends here with a
        // second report entry.
        if (masters.empty()) {
            const std::string text = (boost::format(msg(msgkey::err_deps_install_build)) % str(d) % str(package)).str();
            Log(1) << text;
            reports.push_back(text + "\n");
            return;
        }
        for (const Package* m : masters) {
            Log(1) << "    The \"" << m << "\" package resolves \"" << d << "\".";
            if (!visited.count(m)) explainProblem(m, visited);
        }
    } else if (const auto* c = dynamic_cast<const ReasonClash*>(reason.get())) {
        // A clash ends the walk: neither of the two packages is looked up in the blacklist in
        // turn.
        selectReasons(c->first, c->second);
    } else if (const auto* r = dynamic_cast<const ReasonReport*>(reason.get())) {
        // Each line becomes an entry of its own, so getReport() numbers it separately and counts
        // it towards its limit of three.
        reports.insert(reports.end(), r->lines.begin(), r->lines.end());
    } else {
        // A null reason ends up here too, because every dynamic_cast on it gives null.
        Log(1) << "Unknown reason type encountered.";
    }
}

// Builds one report entry for a pair, trying the explanations in order: downgrade, shared file,
// declared conflict. Argument order matters: only a first that is older than a second of the same
// name counts as a downgrade.
void PkgManager::selectReasons(const Package* first, const Package* second) {
    std::string text;
    auto add = [&text](const boost::format& line) { text += line.str() + "\n"; };
    if (first->getName() == second->getName() && first->getVersion() < second->getVersion()) {
        add(boost::format(msg(msgkey::err_pkg_downgrade)) % first->getName() % first->getVersion().toString() %
            second->getVersion().toString());
    } else {
        add(boost::format(msg(msgkey::err_pkg_clash)) % str(first) % str(second));
        // The first of first's files (in its order) that second ships too;
        // second's files go into a set, so long file lists stay cheap.
        DependencyPtr file;
        {
            // The custom hash and equality are needed because each package has its own dependency
            // objects; comparing pointers would find no match between them.
            std::unordered_set<DependencyPtr, DependencyHash, DependencySameName> theirs;
            for (const DependencyPtr& g : second->getProvides())
                if (is_plain_file(g)) theirs.insert(g);
            if (!theirs.empty()) {
                for (const DependencyPtr& f : first->getProvides()) {
                    if (is_plain_file(f) && theirs.count(f)) {
                        file = f;
                        break;
                    }
                }
            }
        }
        if (file) {
            add(boost::format(msg(msgkey::err_pkg_fileconfl)) % str(file));
        } else {
            bool declared = false;
            for (const DependencyPtr& x : first->getConflicts()) {
                if (x && second->providesDependency(x)) {
                    add(boost::format(msg(msgkey::err_pkg_depconfl)) % str(first) % str(x));
                    declared = true;
                    break;
                }
            }
            // The reverse direction is tried only if the first gave nothing, so at most one
            // declared conflict is named, with the declaring package first.
            if (!declared) {
                for (const DependencyPtr& x : second->getConflicts()) {
                    if (x && first->providesDependency(x)) {
                        add(boost::format(msg(msgkey::err_pkg_depconfl)) % str(second) % str(x));
                        declared = true;
                        break;
                    }
                }
            }
            if (!declared) {
                text += ".\n";
            } else {
                // Why each of the two was chosen: the listed packages that
                // need it and not the other.
                const Package* pair[2][2] = {{first, second}, {second, first}};
                for (const auto& po : pair) {
                    const Package* p = po[0];
                    const Package* o = po[1];
                    bool head = false;
                    for (const Package* requirer : store->requirersOf(p)) {
                        // The store also knows requirers that are not in the list, and those had
                        // no part in the choice.
                        if (!listed(requirer)) continue;
                        for (const DependencyPtr& d : requirer->getRequires()) {
                            // A requirement that the other package provides as well doesn't
                            // explain why this one was chosen.
                            if (!d || !p->providesDependency(d) || o->providesDependency(d)) continue;
                            // The heading waits for the first matching requirement, so a package
                            // without one gets no empty section.
                            if (!head) {
                                add(boost::format(msg(msgkey::pkg_select_reason)) % str(p));
                                head = true;
                            }
                            add(boost::format(msg(msgkey::pkg_select_depend)) % str(d) % str(requirer));
                        }
                    }
                }
            }
        }
    }
    Log(1) << text;
    reports.push_back(text);
}

// Logs every report but puts only the first three in the returned text. With five reports the text
// holds 1) to 3) and then a line pointing to the log file; a single report gets no number. The
// reports are left in place.
std::string PkgManager::getReport() {
    const std::string& head = msg(msgkey::deps_report_head);
    std::string report = "\n\n" + head + "\n";
    Log(1) << "\n\n" << head;
    const std::size_t n = reports.size();
    std::size_t k = 0;
    for (const std::string& r : reports) {
        ++k;
        {
            Log log(1);
            if (n > 1) log << k << ")";
            log << r;
        }
        if (k <= 3) {
            if (n > 1) report += std::to_string(k) + ") ";
            report += r + "\n";
        }
    }
    if (n > 3) report += (boost::format(msg(msgkey::deps_long_report)) % Log::file_path()).str() + "\n";
    return report;
}
