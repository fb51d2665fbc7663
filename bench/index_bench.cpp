// Index benchmarks: how fast the repository loads a distribution-sized
// package index and builds its caches, and in how much memory.
//
// The index comes as package cache records made by
// bench/convert_debian_index.py from this machine's Debian index
// (index.first.cache / index.choice.cache). Scenarios:
//
//   B1  the whole index, both variants: read every record, then build every
//       cache of the repository (names, provides, requirement links,
//       obsoletes, conflicts)
//   B2  the same on nested subsets (the first 4k, 16k, 32k records and the
//       whole index), with the growth exponent: the least-squares slope of
//       log(time) over log(packages)
//   B3  real jobs: the installed set (installed.<variant>.cache, as
//       installed packages) and the index (as update packages) are read and
//       linked, then the resolver grows each job's packages into the list of
//       what has to be installed, as the installer's package back end does;
//       both variants
//   B4  synthetic worst cases, written by this program into --work:
//       - the alternatives chain of length k: b4-top requires v1; v_i is
//         provided by two packages of different names (b4-a<i>, b4-b<i>)
//         that both require v_{i+1}; b4-leaf provides v_{k+1}. Comparing the
//         two providers by trial resolutions nests k deep, so the trial
//         counter shows whether the cost grows linearly or exponentially;
//         B4-chain-literal runs the chain with the resolver's literal trials
//         (each on a full copy of the repository, no outcome reused), for
//         k up to --literal-chain (default 7): what the reuse saves;
//       - the conflict fan of width n: b4-fan-top requires b4-fan-hub and
//         b4-fan-x; b4-fan-x has n providers of different names (b4-fan-p<i>),
//         each requiring a package of its own (b4-fan-q<i>); the hub
//         conflicts with every q but the last, and the last provider has the
//         lowest version. Telling the providers apart takes trial
//         resolutions, and all but one of them fail.
//
// Every measurement runs in a child process of its own, so that its peak
// RSS (from wait4) is that scenario's alone. One JSON line per scenario on
// standard output.
//
//   index_bench --dir DIR [--work DIR] [--repeat N] [--subsets 4000,16000,32000]
//               [--text-bytes N] [--scenarios B1,B2,B3,B4]
//               [--jobs "hello;postfix dovecot-imapd"] [--variants first,choice]
//               [--arch ARCH] [--plans DIR] [--chain 1-14] [--fan 10,100,1000,3000]
//               [--literal-chain 1-7] [--timeout SECONDS] [--image-dir DIR]
//   index_bench --smoke --dir DIR [--subsets 4000]
//
// --dir holds index.first.cache (and index.choice.cache, installed.*.cache);
// --work receives the subset and synthetic files (default: --dir).
// --text-bytes is the size of the Debian index text the records were made
// from, reported beside the records' own size. --plans writes each B3 job's
// result (one "install|upgrade|remove NAME" line per package) to
// DIR/B3-<variant>-<job>.plan for the comparison with other tools, and for
// every resolving job (B3 and B4) DIR/<scenario>-<variant>-<job>.list with
// all the resolution decided (counters, final list in order, blacklist with
// reasons), which bench/compare_plans.py compares between two builds.
// --image-dir keeps the package images of the record files there (made by
// the first read of each file, read by the later ones); without it every
// read parses the text.
// --timeout ends a resolving child after that many seconds (default 300);
// the chain stops growing after a timeout. --smoke loads only the first
// subset once and checks that the counters are sane (status 1 when not).
// Status 77 when the index is missing, 2 for a usage problem, 1 when a
// measurement failed (a job that cannot be resolved is a result, not a
// failure).
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "common/base/Log.h"
#include "common/resolver/PkgManager.h"
#include "common/packages/Repository.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/system/fileops.h"
#include "records.h"

namespace {

typedef std::chrono::steady_clock clock_type;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

double cpu_seconds() {
    struct rusage ru;
    ::getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// What a child reports back through its pipe (plain data only).
struct Result {
    int ok = 0;
    long long packages = 0;
    long long provides = 0;
    long long requires = 0;
    long long conflicts = 0;
    long long obsoletes = 0;
    long long unresolved = 0;
    long long links = 0;  // requirer -> provider pairs after resolution
    double wall_load = 0, wall_caches = 0, cpu = 0;
    char message[256] = {0};
    char relations[512] = {0};  // bench::relations_digest, for compare_plans.py
    char read[16] = {0};        // how the records were read: text, written, image
};

struct Measured {
    Result r;
    long peak_rss_kb = 0;
};

// Keeps the first line of text, after prefix: it says what failed; a
// dependency report may follow it.
void copy_message(char (&to)[256], const std::string& text, const char* prefix = "") {
    std::string one = text;
    while (!one.empty() && (one[0] == '\n' || one[0] == ' ')) one.erase(0, 1);
    const auto nl = one.find('\n');
    if (nl != std::string::npos) one.resize(nl);
    std::snprintf(to, sizeof to, "%s%s", prefix, one.c_str());
}


// Runs in the child: load the file, build every cache, count.
Result load_and_build(const std::string& path) {
    Result r;
    const double cpu0 = cpu_seconds();
    const auto t0 = clock_type::now();
    Repository repo;
    try {
        bench::read_records(repo, path, Package::T_UPDATE);
        std::snprintf(r.read, sizeof r.read, "%s", bench::last_read().c_str());
    } catch (const std::exception& e) {
        copy_message(r.message, e.what(), "load failed: ");
        return r;
    } catch (error& e) {
        copy_message(r.message, e.message(), "load failed: ");
        return r;
    }
    r.wall_load = seconds_since(t0);

    const auto t1 = clock_type::now();
    bench::build_caches(repo);
    r.wall_caches = seconds_since(t1);
    r.cpu = cpu_seconds() - cpu0;

    // Counting is not timed.
    for (const Package* p : repo.getPackages()) {
        r.provides += static_cast<long long>(p->providesCount());
        r.requires += static_cast<long long>(p->getRequires().size());
        r.conflicts += static_cast<long long>(p->getConflicts().size());
        r.obsoletes += static_cast<long long>(p->getObsoletes().size());
        auto range = repo.getRequiredPackages(p);
        r.links += static_cast<long long>(std::distance(range.first, range.second));
    }
    r.packages = static_cast<long long>(repo.size());
    r.unresolved = static_cast<long long>(repo.getUnresolved().size());
    std::snprintf(r.relations, sizeof r.relations, "%s", bench::relations_digest(repo).c_str());
    r.ok = 1;
    // The repository owns no package; the process ends right after, so the
    // packages are left to the exit rather than timed being freed.
    return r;
}

// Runs body in a child process and brings its result (plain data with the
// fields ok and message) back through a pipe; peak_rss_kb gets the child's
// peak RSS. A child still running after timeout seconds (0: no limit) is
// ended by SIGALRM. Returns the result's ok.
template <class R>
bool run_in_child(const std::function<R()>& body, unsigned timeout, R& out, long& peak_rss_kb) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (pid == 0) {
        ::close(fds[0]);
        if (timeout) ::alarm(timeout);
        R r = body();
        const char* p = reinterpret_cast<const char*>(&r);
        std::size_t left = sizeof r;
        while (left > 0) {
            ssize_t n = ::write(fds[1], p, left);
            if (n <= 0) break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        _exit(r.ok ? 0 : 1);
    }
    ::close(fds[1]);
    R r;
    std::size_t got = 0;
    char* p = reinterpret_cast<char*>(&r);
    while (got < sizeof r) {
        ssize_t n = ::read(fds[0], p + got, sizeof r - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fds[0]);
    int status = 0;
    struct rusage ru = {};
    while (::wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
    }
    if (got != sizeof r) {
        r = R();
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
            std::snprintf(r.message, sizeof r.message, "timeout after %u s", timeout);
        else
            std::snprintf(r.message, sizeof r.message, "the measuring process ended without a result (status %d)",
                          status);
        r.ok = 0;
    }
    out = r;
    peak_rss_kb = ru.ru_maxrss;
    return r.ok != 0;
}

bool measure(const std::string& path, Measured& out) {
    return run_in_child<Result>([&path] { return load_and_build(path); }, 0, out.r, out.peak_rss_kb);
}

// Best of `repeat` runs (by wall time); the peak RSS is the largest seen.
bool measure_best(const std::string& path, int repeat, Measured& best) {
    bool any = false;
    long rss = 0;
    for (int i = 0; i < repeat; ++i) {
        Measured m;
        if (!measure(path, m)) {
            best = m;
            return false;
        }
        rss = std::max(rss, m.peak_rss_kb);
        if (!any || m.r.wall_load + m.r.wall_caches < best.r.wall_load + best.r.wall_caches) best = m;
        any = true;
    }
    best.peak_rss_kb = rss;
    return any;
}

// Copies the first `count` records of src to dst (temporary file, renamed).
// Returns the number of records copied.
long long write_prefix(const std::string& src, const std::string& dst, long long count) {
    FILE* in = std::fopen(src.c_str(), "r");
    if (!in) throw error() << "cannot open " << src;
    const std::string tmp = dst + ".tmp." + std::to_string(::getpid());
    FILE* out = std::fopen(tmp.c_str(), "w");
    if (!out) {
        std::fclose(in);
        throw error() << "cannot write " << tmp;
    }
    long long records = 0;
    char line[4096];
    while (records < count && std::fgets(line, sizeof line, in)) {
        std::fputs(line, out);
        if (line[0] == 'X' && line[1] == ':') {
            ++records;
            std::fputc('\n', out);
        }
    }
    std::fclose(in);
    const bool ok = std::fclose(out) == 0;
    if (!ok || std::rename(tmp.c_str(), dst.c_str()) != 0) {
        std::remove(tmp.c_str());
        throw error() << "cannot write " << dst;
    }
    return records;
}

long long count_records(const std::string& path) {
    FILE* in = std::fopen(path.c_str(), "r");
    if (!in) return -1;
    long long records = 0;
    char line[4096];
    bool line_start = true;
    while (std::fgets(line, sizeof line, in)) {
        if (line_start && line[0] == 'X' && line[1] == ':') ++records;
        line_start = std::strchr(line, '\n') != nullptr;
    }
    std::fclose(in);
    return records;
}

std::string json_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += c;
        }
    }
    return out;
}

void print_line(const std::string& scenario, const std::string& path, const Measured& m, long long text_bytes) {
    const Result& r = m.r;
    const long long cache_bytes = static_cast<long long>(fileops::file_size(path));
    std::ostringstream o;
    o.precision(6);
    o << "{\"scenario\":\"" << scenario << "\",\"input\":\"" << json_escape(fileops::basename(path)) << "\"";
    if (!r.ok) {
        o << ",\"error\":\"" << json_escape(r.message) << "\"}";
        std::cout << o.str() << std::endl;
        return;
    }
    o << ",\"packages\":" << r.packages << ",\"provides\":" << r.provides << ",\"requires\":" << r.requires
      << ",\"conflicts\":" << r.conflicts << ",\"obsoletes\":" << r.obsoletes << ",\"unresolved\":" << r.unresolved
      << ",\"requires_links\":" << r.links << ",\"wall_s\":" << (r.wall_load + r.wall_caches)
      << ",\"wall_load_s\":" << r.wall_load << ",\"wall_caches_s\":" << r.wall_caches << ",\"cpu_s\":" << r.cpu
      << ",\"peak_rss_kb\":" << m.peak_rss_kb << ",\"cache_text_bytes\":" << cache_bytes
      << ",\"read\":\"" << r.read << "\""
      << ",\"relations\":\"" << r.relations << "\"";
    if (text_bytes > 0) o << ",\"index_text_bytes\":" << text_bytes;
    if (cache_bytes > 0) o << ",\"rss_per_cache_text\":" << (m.peak_rss_kb * 1024.0 / cache_bytes);
    if (text_bytes > 0) o << ",\"rss_per_index_text\":" << (m.peak_rss_kb * 1024.0 / text_bytes);
    o << "}";
    std::cout << o.str() << std::endl;
}

std::vector<long long> parse_sizes(const std::string& text) {
    std::vector<long long> out;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ',')) {
        char* end = nullptr;
        const long long v = std::strtoll(item.c_str(), &end, 10);
        if (item.empty() || *end || v <= 0) throw error() << "bad subset size: " << item;
        out.push_back(v);
    }
    return out;
}

// The sanity checks of the smoke run; empty when all hold.
std::string check_sane(const Measured& m, long long records) {
    const Result& r = m.r;
    if (!r.ok) return r.message;
    if (r.packages != records) return "packages read differ from the records in the file";
    if (r.packages <= 0) return "no packages read";
    if (r.provides < r.packages) return "fewer provides than packages (every package provides itself)";
    if (r.unresolved > r.packages) return "more unresolved entries than packages";
    if (r.links <= 0) return "no requirement was linked to a provider";
    if (!(r.wall_load > 0) || r.cpu < 0) return "times not measured";
    if (m.peak_rss_kb <= 0) return "peak RSS not measured";
    return std::string();
}

// ---------------------------------------------------------------- B3, B4

// What a resolving child reports back (plain data only).
struct ResolveResult {
    int ok = 0;        // measured (a failed resolution is measured too)
    int resolved = 0;  // the resolver found a list
    long long packages = 0, installed = 0, provides = 0, unresolved = 0;
    // wall_black: the resolver's construction and the blacklisting of the
    // packages with unresolved requirements; wall_solve: the passes.
    double wall_load = 0, wall_link = 0, wall_black = 0, wall_solve = 0;
    double cpu = 0, cpu_resolve = 0;
    std::uint64_t passes = 0, restarts = 0, choices[6] = {}, trials = 0, trials_reused = 0;
    long long deferred_max = 0, blacklist = 0, final_list = 0;
    long long plan_install = 0, plan_upgrade = 0, plan_remove = 0;
    char message[256] = {0};  // the error of a measurement or of the resolution
    char read[16] = {0};      // how the records were read: text, written, image (the last file's)
};

struct ResolveJob {
    std::string scenario;               // B3, B4-chain, B4-fan, B4-chain-literal
    bool literalTrials = false;         // every trial on a full copy, nothing reused
    std::string label;                  // the job as printed ("postfix dovecot-imapd", "k=7")
    std::string variant;                // first, choice; empty for B4
    std::vector<std::string> files;     // read in order; the first is the installed set when installed
    bool firstInstalled = false;
    std::vector<std::string> packages;  // the job: names of the packages to install
    long long size = 0;                 // k or n of a synthetic case
};

std::string plan_file_name(const std::string& dir, const ResolveJob& job, const char* suffix = ".plan") {
    std::string label = job.label;
    for (char& c : label)
        if (c == ' ' || c == '/') c = '+';
    return dir + "/" + job.scenario + "-" + job.variant + "-" + label + suffix;
}

// Everything a resolution decided, for the comparison of two builds: the
// counters, the error, the final list in order and the blacklist with its
// reasons. Two builds that resolve alike write the same text.
std::string resolution_text(Repository& repo, PkgManager& pm, const ResolveResult& r) {
    std::ostringstream o;
    const PkgManager::Stats& st = pm.getStats();
    o << "resolved " << r.resolved << "\npasses " << st.passes << " restarts " << st.restarts << " choices";
    for (int i = 1; i < 6; ++i) o << " " << st.choices[i];
    o << " trials " << st.trials << " reused " << st.trialsReused << " deferred_max " << st.deferredMax << "\n";
    if (!r.resolved) o << "error " << r.message << "\n";
    for (const Package* p : pm.getNecessaryList())
        o << "list " << p->getTypeLetter() << " " << p << " " << p->getFileName() << "\n";
    for (const auto& entry : pm.getBlackList()) o << "black " << entry.first << ": " << entry.second << "\n";
    for (const std::string& report : pm.getReports()) o << "report " << report << "\n";
    o << "relations " << bench::relations_digest(repo) << "\n";
    return o.str();
}

// Runs in the child: read, link, resolve, count. Only the reading, the
// linking and the resolving are timed.
ResolveResult resolve_job(const ResolveJob& job, const std::string& arch, const std::string& plans) {
    ResolveResult r;
    const double cpu0 = cpu_seconds();
    try {
        Repository repo;
        auto t = clock_type::now();
        for (std::size_t i = 0; i < job.files.size(); ++i) {
            const bool inst = i == 0 && job.firstInstalled;
            const std::size_t n = bench::read_records(repo, job.files[i], inst ? Package::T_SYSTEM : Package::T_UPDATE);
            if (inst) r.installed = static_cast<long long>(n);
            std::snprintf(r.read, sizeof r.read, "%s", bench::last_read().c_str());
        }
        r.wall_load = seconds_since(t);
        // Every cache of the repository, as in B1, so that the resolving
        // time is the resolver's own.
        t = clock_type::now();
        bench::build_caches(repo);
        r.wall_link = seconds_since(t);

        cpkgs_t list;
        for (const std::string& name : job.packages) {
            const Package* p = bench::from_index(repo, name);
            if (!p) {
                std::snprintf(r.message, sizeof r.message, "%s is not in the index", name.c_str());
                return r;
            }
            list.push_back(p);
        }
        PkgManager::setTrialMode(job.literalTrials ? PkgManager::TRIALS_LITERAL : PkgManager::TRIALS_SHARED);
        const double cpuResolve0 = cpu_seconds();
        t = clock_type::now();
        PkgManager pm(&repo, &list, false);
        pm.os_arch = arch;
        try {
            pm.blackUnresolvedPackages();
            r.wall_black = seconds_since(t);
            t = clock_type::now();
            pm.findNecessaryPackages(false);
            r.wall_solve = seconds_since(t);
            r.resolved = 1;
        } catch (error& e) {
            r.wall_solve = seconds_since(t);
            copy_message(r.message, e.message());
        }
        r.cpu_resolve = cpu_seconds() - cpuResolve0;
        r.cpu = cpu_seconds() - cpu0;

        // Counting is not timed.
        const PkgManager::Stats& st = pm.getStats();
        r.passes = st.passes;
        r.restarts = st.restarts;
        for (int i = 0; i < 6; ++i) r.choices[i] = st.choices[i];
        r.trials = st.trials;
        r.trials_reused = st.trialsReused;
        r.deferred_max = static_cast<long long>(st.deferredMax);
        r.blacklist = static_cast<long long>(pm.getBlackList().size());
        r.final_list = static_cast<long long>(pm.getNecessaryList().size());
        r.packages = static_cast<long long>(repo.size());
        r.unresolved = static_cast<long long>(repo.getUnresolved().size());
        for (const Package* p : repo.getPackages()) r.provides += static_cast<long long>(p->providesCount());
        std::ostringstream plan;
        for (const Package* p : pm.getNecessaryList()) {
            std::string name;
            const std::string action = bench::plan_action(repo, p, &name);
            if (action.empty()) continue;
            ++(action == "remove" ? r.plan_remove : action == "upgrade" ? r.plan_upgrade : r.plan_install);
            plan << action << " " << name << "\n";
        }
        if (r.resolved && !plans.empty() && job.scenario == "B3")
            fileops::write_file_atomic(plan_file_name(plans, job), plan.str(), 0644);
        if (!plans.empty()) fileops::write_file_atomic(plan_file_name(plans, job, ".list"), resolution_text(repo, pm, r), 0644);
        r.ok = 1;
    } catch (const std::exception& e) {
        copy_message(r.message, e.what());
    } catch (error& e) {
        copy_message(r.message, e.message());
    }
    return r;
}

bool measure_resolve(const ResolveJob& job, const std::string& arch, const std::string& plans, int repeat,
                     unsigned timeout, ResolveResult& best, long& rss) {
    rss = 0;
    for (int i = 0; i < repeat; ++i) {
        ResolveResult r;
        long peak = 0;
        const bool ok = run_in_child<ResolveResult>(
            [&] { return resolve_job(job, arch, i == 0 ? plans : std::string()); }, timeout, r, peak);
        rss = std::max(rss, peak);
        if (!ok) {
            best = r;
            return false;
        }
        auto total = [](const ResolveResult& x) { return x.wall_load + x.wall_link + x.wall_black + x.wall_solve; };
        if (i == 0 || total(r) < total(best)) best = r;
    }
    return true;
}

void print_resolve_line(const ResolveJob& job, const ResolveResult& r, long rss) {
    std::ostringstream o;
    o.precision(6);
    std::string input;
    for (const std::string& f : job.files) input += (input.empty() ? "" : "+") + fileops::basename(f);
    o << "{\"scenario\":\"" << job.scenario << "\",\"input\":\"" << json_escape(input) << "\"";
    if (!job.variant.empty()) o << ",\"variant\":\"" << job.variant << "\"";
    o << ",\"job\":\"" << json_escape(job.label) << "\"";
    if (job.size) o << ",\"size\":" << job.size;
    if (!r.ok) {
        o << ",\"error\":\"" << json_escape(r.message) << "\"}";
        std::cout << o.str() << std::endl;
        return;
    }
    const double wall = r.wall_load + r.wall_link + r.wall_black + r.wall_solve;
    o << ",\"packages\":" << r.packages << ",\"installed\":" << r.installed << ",\"provides\":" << r.provides
      << ",\"unresolved\":" << r.unresolved << ",\"resolved\":" << (r.resolved ? "true" : "false")
      << ",\"wall_s\":" << wall << ",\"wall_load_s\":" << r.wall_load << ",\"wall_link_s\":" << r.wall_link
      << ",\"wall_resolve_s\":" << (r.wall_black + r.wall_solve) << ",\"wall_setup_s\":" << r.wall_black
      << ",\"read\":\"" << r.read << "\""
      << ",\"cpu_s\":" << r.cpu << ",\"cpu_resolve_s\":" << r.cpu_resolve << ",\"peak_rss_kb\":" << rss
      << ",\"passes\":" << r.passes << ",\"restarts\":" << r.restarts << ",\"choices\":[";
    for (int i = 1; i < 6; ++i) o << (i > 1 ? "," : "") << r.choices[i];
    o << "],\"trials\":" << r.trials << ",\"trials_reused\":" << r.trials_reused
      << ",\"deferred_max\":" << r.deferred_max << ",\"blacklist\":" << r.blacklist
      << ",\"final_list\":" << r.final_list << ",\"plan_install\":" << r.plan_install
      << ",\"plan_upgrade\":" << r.plan_upgrade << ",\"plan_remove\":" << r.plan_remove
      << ",\"plan_size\":" << (r.plan_install + r.plan_upgrade + r.plan_remove);
    if (!r.resolved) o << ",\"error\":\"" << json_escape(r.message) << "\"";
    o << "}";
    std::cout << o.str() << std::endl;
}

// Collects records, then writes them whole into place.
class RecordWriter {
public:
    explicit RecordWriter(const std::string& path) : path_(path) {}
    // One package: name, version, then "R:..", "P:..", "C:.." lines.
    void record(const std::string& name, const std::string& version, const std::vector<std::string>& lines) {
        out_ << "F:" << name << "_" << version << "_all.deb\nN:" << name << "\nV:" << version << "\nA:all\ns:1000\n";
        for (const std::string& l : lines) out_ << l << "\n";
        out_ << "P:" << name << " = " << version << "\nX:\n\n";
    }
    void close() { fileops::write_file_atomic(path_, out_.str(), 0644); }

private:
    std::string path_;
    std::ostringstream out_;
};

std::string write_chain(const std::string& dir, int k) {
    const std::string path = dir + "/b4-chain-" + std::to_string(k) + ".cache";
    RecordWriter w(path);
    w.record("b4-top", "1", {"R:b4-v1"});
    for (int i = 1; i <= k; ++i) {
        const std::string v = "b4-v" + std::to_string(i), next = "b4-v" + std::to_string(i + 1);
        // Equal branches: only the provide's version (the last resort of the
        // comparison) tells the two apart.
        w.record("b4-a" + std::to_string(i), "1", {"R:" + next, "P:" + v + " = 1"});
        w.record("b4-b" + std::to_string(i), "1", {"R:" + next, "P:" + v + " = 2"});
    }
    w.record("b4-leaf", "1", {"P:b4-v" + std::to_string(k + 1)});
    w.close();
    return path;
}

std::string write_fan(const std::string& dir, int n) {
    const std::string path = dir + "/b4-fan-" + std::to_string(n) + ".cache";
    RecordWriter w(path);
    w.record("b4-fan-top", "1", {"R:b4-fan-hub", "R:b4-fan-x"});
    std::vector<std::string> hub;
    for (int i = 1; i < n; ++i) hub.push_back("C:b4-fan-q" + std::to_string(i));
    w.record("b4-fan-hub", "1", hub);
    // Each provider brings one package of its own, and only the last one's
    // stays clear of the hub: a provider's conflict shows one requirement
    // further down. The conflicting providers offer the higher versions, so
    // that the last resort of the comparison prefers them.
    for (int i = 1; i <= n; ++i) {
        const std::string q = "b4-fan-q" + std::to_string(i);
        w.record("b4-fan-p" + std::to_string(i), "1", {"R:" + q, "P:b4-fan-x = " + std::to_string(n - i + 1)});
        w.record(q, "1", {});
    }
    w.close();
    return path;
}

std::vector<std::string> split_list(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, sep)) {
        item = trim(item);
        if (!item.empty()) out.push_back(item);
    }
    return out;
}

// "1-14" or "2,4,8": the sizes of a synthetic case.
std::vector<long long> parse_range(const std::string& text) {
    const auto dash = text.find('-');
    if (dash == std::string::npos) return parse_sizes(text);
    const std::vector<long long> ends = parse_sizes(text.substr(0, dash) + "," + text.substr(dash + 1));
    if (ends.size() != 2 || ends[0] > ends[1]) throw error() << "bad range: " << text;
    std::vector<long long> out;
    for (long long k = ends[0]; k <= ends[1]; ++k) out.push_back(k);
    return out;
}

const char* const kDefaultJobs = "hello;apache2;postfix dovecot-imapd;default-mysql-server php;texlive-full";

int usage() {
    std::cerr << "usage: index_bench --dir DIR [--work DIR] [--repeat N] [--subsets 4000,16000,32000]\n"
                 "                   [--text-bytes N] [--scenarios B1,B2,B3,B4] [--smoke]\n"
                 "                   [--jobs \"JOB;JOB\"] [--variants first,choice] [--arch ARCH] [--plans DIR]\n"
                 "                   [--chain 1-14] [--fan 10,100,1000,3000] [--literal-chain 1-7]\n"
                 "                   [--timeout SECONDS] [--image-dir DIR]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir, work, subsetText = "4000,16000,32000", scenarios = "B1,B2";
    std::string jobsText = kDefaultJobs, variantsText = "first,choice", arch = "amd64", plans;
    std::string chainText = "1-14", fanText = "10,100,1000,3000", literalText = "1-7";
    unsigned timeout = 300;
    int repeat = 1;
    long long textBytes = 0;
    bool smoke = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& v) {
            if (i + 1 >= argc) return false;
            v = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--dir" && value(v))
            dir = v;
        else if (a == "--work" && value(v))
            work = v;
        else if (a == "--subsets" && value(v))
            subsetText = v;
        else if (a == "--scenarios" && value(v))
            scenarios = v;
        else if (a == "--repeat" && value(v))
            repeat = std::max(1, std::atoi(v.c_str()));
        else if (a == "--text-bytes" && value(v))
            textBytes = std::atoll(v.c_str());
        else if (a == "--jobs" && value(v))
            jobsText = v;
        else if (a == "--variants" && value(v))
            variantsText = v;
        else if (a == "--arch" && value(v))
            arch = v;
        else if (a == "--plans" && value(v))
            plans = v;
        else if (a == "--chain" && value(v))
            chainText = v;
        else if (a == "--fan" && value(v))
            fanText = v;
        else if (a == "--literal-chain" && value(v))
            literalText = v;
        else if (a == "--timeout" && value(v))
            timeout = static_cast<unsigned>(std::max(0, std::atoi(v.c_str())));
        else if (a == "--image-dir" && value(v))
            bench::image_dir() = v;
        else if (a == "--smoke")
            smoke = true;
        else
            return usage();
    }
    if (dir.empty()) return usage();
    if (work.empty()) work = dir;

    // Logging would measure the log (and the run summary keeps every
    // warning in memory): the benchmark logs nothing.
    Log::console_threshold = -1;
    Log::summary_threshold = -1;
    Log::file_threshold = -1;
    Log::capture_threshold = -1;

    auto wants = [&](const char* s) { return ("," + scenarios + ",").find(std::string(",") + s + ",") != std::string::npos; };
    const std::string first = dir + "/index.first.cache";
    const std::string choice = dir + "/index.choice.cache";
    // Only the synthetic cases do without the index.
    if ((smoke || wants("B1") || wants("B2") || wants("B3")) && ::access(first.c_str(), R_OK) != 0) {
        std::cerr << "index_bench: no " << first << " (no package index on this machine?): skipped\n";
        return 77;
    }
    std::vector<long long> sizes, chain, fan, literal;
    try {
        sizes = parse_sizes(subsetText);
        chain = parse_range(chainText);
        fan = parse_sizes(fanText);
        if (literalText != "0") literal = parse_range(literalText);
    } catch (error& e) {
        std::cerr << "index_bench: " << e.message();
        return usage();
    }
    std::sort(sizes.begin(), sizes.end());

    try {
        if (smoke) {
            const std::string path = work + "/index.first.smoke.cache";
            const long long records = write_prefix(first, path, sizes.front());
            Measured m;
            measure(path, m);
            print_line("smoke", path, m, 0);
            const std::string fault = check_sane(m, records);
            if (!fault.empty()) {
                std::cerr << "index_bench: smoke run not sane: " << fault << "\n";
                return 1;
            }
            return 0;
        }

        int failures = 0;
        // B1: the whole index in both variants.
        if (wants("B1")) {
            for (const std::string& path : {first, choice}) {
                if (::access(path.c_str(), R_OK) != 0) continue;
                Measured m;
                if (!measure_best(path, repeat, m)) ++failures;
                print_line("B1", path, m, textBytes);
            }
        }
        // B2: nested prefixes of the first variant, then the growth exponent.
        if (wants("B2")) {
            // The subsets are written anew by every run: B2 measures the
            // text alone, images or not.
            const std::string images = bench::image_dir();
            bench::image_dir().clear();
            struct Restore {
                std::string dir;
                ~Restore() { bench::image_dir() = dir; }
            } restore{images};
            const long long total = count_records(first);
            std::vector<double> xs, ys_wall, ys_cpu;
            std::ostringstream points;
            for (long long n : sizes) {
                if (n >= total) break;
                const std::string path = work + "/index.first." + std::to_string(n) + ".cache";
                write_prefix(first, path, n);
                Measured m;
                if (!measure_best(path, repeat, m)) ++failures;
                print_line("B2", path, m, 0);
                if (m.r.ok) {
                    xs.push_back(static_cast<double>(m.r.packages));
                    ys_wall.push_back(m.r.wall_load + m.r.wall_caches);
                    ys_cpu.push_back(m.r.cpu);
                }
            }
            Measured m;
            if (!measure_best(first, repeat, m)) ++failures;
            print_line("B2", first, m, textBytes);
            if (m.r.ok) {
                xs.push_back(static_cast<double>(m.r.packages));
                ys_wall.push_back(m.r.wall_load + m.r.wall_caches);
                ys_cpu.push_back(m.r.cpu);
            }
            for (std::size_t i = 0; i < xs.size(); ++i)
                points << (i ? "," : "") << "[" << static_cast<long long>(xs[i]) << "," << ys_wall[i] << ","
                       << ys_cpu[i] << "]";
            std::cout << "{\"scenario\":\"B2-growth\",\"points\":[" << points.str()
                      << "],\"growth_exponent_wall\":" << bench::growth_exponent(xs, ys_wall, 1e-9)
                      << ",\"growth_exponent_cpu\":" << bench::growth_exponent(xs, ys_cpu, 1e-9) << "}" << std::endl;
        }
        // B3: the real jobs into the installed set, in each variant.
        if (wants("B3")) {
            for (const std::string& variant : split_list(variantsText, ',')) {
                if (variant != "first" && variant != "choice") return usage();
                ResolveJob base;
                base.scenario = "B3";
                base.variant = variant;
                const std::string installed = dir + "/installed." + variant + ".cache";
                if (::access(installed.c_str(), R_OK) == 0) {
                    base.files.push_back(installed);
                    base.firstInstalled = true;
                }
                const std::string index = dir + "/index." + variant + ".cache";
                if (::access(index.c_str(), R_OK) != 0) continue;
                base.files.push_back(index);
                for (const std::string& text : split_list(jobsText, ';')) {
                    ResolveJob job = base;
                    job.label = text;
                    job.packages = split_list(text, ' ');
                    ResolveResult r;
                    long rss = 0;
                    if (!measure_resolve(job, arch, plans, repeat, timeout, r, rss)) ++failures;
                    print_resolve_line(job, r, rss);
                }
            }
        }
        // B4: the synthetic cases, each size once (their counters are the
        // point; the times are for scale).
        if (wants("B4")) {
            // One synthetic job; false when it failed (a larger size of the
            // same case would take longer still).
            auto synthetic = [&](const char* scenario, bool literalTrials, long long size, const std::string& label,
                                 const std::string& file, const char* top) {
                ResolveJob job;
                job.scenario = scenario;
                job.literalTrials = literalTrials;
                job.label = label;
                job.size = size;
                job.files.push_back(file);
                job.packages.push_back(top);
                ResolveResult r;
                long rss = 0;
                const bool ok = measure_resolve(job, arch, plans, 1, timeout, r, rss);
                print_resolve_line(job, r, rss);
                if (!ok) ++failures;
                return ok;
            };
            for (int literalTrials = 0; literalTrials < 2; ++literalTrials) {
                for (long long k : literalTrials ? literal : chain) {
                    if (!synthetic(literalTrials ? "B4-chain-literal" : "B4-chain", literalTrials != 0, k,
                                   "k=" + std::to_string(k), write_chain(work, static_cast<int>(k)), "b4-top"))
                        break;
                }
            }
            for (long long n : fan) {
                if (!synthetic("B4-fan", false, n, "n=" + std::to_string(n), write_fan(work, static_cast<int>(n)),
                               "b4-fan-top"))
                    break;
            }
        }
        return failures ? 1 : 0;
    } catch (const std::exception& e) {
        std::cerr << "index_bench: " << e.what() << "\n";
        return 2;
    } catch (error& e) {
        std::cerr << "index_bench: " << e.message();
        return 2;
    }
}
