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
//   B3, B4 (resolving real and synthetic jobs) belong to the resolver
//       benchmarks and get their own scenarios here once the resolver is
//       complete; see the scenario list in main().
//
// Every measurement runs in a child process of its own, so that its peak
// RSS (from wait4) is that scenario's alone. One JSON line per scenario on
// standard output.
//
//   index_bench --dir DIR [--work DIR] [--repeat N] [--subsets 4000,16000,32000]
//               [--text-bytes N] [--scenarios B1,B2]
//   index_bench --smoke --dir DIR [--subsets 4000]
//
// --dir holds index.first.cache (and index.choice.cache); --work receives
// the subset files (default: --dir). --text-bytes is the size of the Debian
// index text the records were made from, reported beside the records' own
// size. --smoke loads only the first subset once and checks that the
// counters are sane (status 1 when not). Status 77 when the index is
// missing, 2 for a usage problem.
#include <sys/resource.h>
#include <sys/stat.h>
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
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/Dependency.h"
#include "common/Log.h"
#include "common/Repository.h"
#include "common/error.h"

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

long long file_size(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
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
};

struct Measured {
    Result r;
    long peak_rss_kb = 0;
};

// Runs in the child: load the file, build every cache, count.
Result load_and_build(const std::string& path) {
    Result r;
    const double cpu0 = cpu_seconds();
    const auto t0 = clock_type::now();
    Repository repo;
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) {
        std::snprintf(r.message, sizeof r.message, "cannot open %s: %s", path.c_str(), std::strerror(errno));
        return r;
    }
    try {
        repo.addFromCache(f, Package::T_UPDATE, Repository::DUPS_ADD, nullptr);
    } catch (const std::exception& e) {
        std::fclose(f);
        std::snprintf(r.message, sizeof r.message, "load failed: %s", e.what());
        return r;
    }
    std::fclose(f);
    r.wall_load = seconds_since(t0);

    const auto t1 = clock_type::now();
    const Package* first = repo.size() ? repo.getPackages().front() : nullptr;
    repo.findNewest("bench-no-such-package");  // names
    repo.resolve();                             // provides and requirement links
    if (first) {
        repo.getObsoletedBy(first);  // obsoletes
        repo.getConflictsOf(first);  // conflicts (declared and by files)
    }
    r.wall_caches = seconds_since(t1);
    r.cpu = cpu_seconds() - cpu0;

    // Counting is not timed.
    for (const Package* p : repo.getPackages()) {
        r.provides += static_cast<long long>(p->getProvides().size());
        r.requires += static_cast<long long>(p->getRequires().size());
        r.conflicts += static_cast<long long>(p->getConflicts().size());
        r.obsoletes += static_cast<long long>(p->getObsoletes().size());
        auto range = repo.getRequiredPackages(p);
        r.links += static_cast<long long>(std::distance(range.first, range.second));
    }
    r.packages = static_cast<long long>(repo.size());
    r.unresolved = static_cast<long long>(repo.getUnresolved().size());
    r.ok = 1;
    // The repository owns no package; the process ends right after, so the
    // packages are left to the exit rather than timed being freed.
    return r;
}

bool measure(const std::string& path, Measured& out) {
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
        Result r = load_and_build(path);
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
    Result r;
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
        std::snprintf(r.message, sizeof r.message, "the measuring process ended without a result (status %d)", status);
        r.ok = 0;
    }
    out.r = r;
    out.peak_rss_kb = ru.ru_maxrss;
    return r.ok != 0;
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

std::string base_name(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void print_line(const std::string& scenario, const std::string& path, const Measured& m, long long text_bytes) {
    const Result& r = m.r;
    const long long cache_bytes = file_size(path);
    std::ostringstream o;
    o.precision(6);
    o << "{\"scenario\":\"" << scenario << "\",\"input\":\"" << json_escape(base_name(path)) << "\"";
    if (!r.ok) {
        o << ",\"error\":\"" << json_escape(r.message) << "\"}";
        std::cout << o.str() << std::endl;
        return;
    }
    o << ",\"packages\":" << r.packages << ",\"provides\":" << r.provides << ",\"requires\":" << r.requires
      << ",\"conflicts\":" << r.conflicts << ",\"obsoletes\":" << r.obsoletes << ",\"unresolved\":" << r.unresolved
      << ",\"requires_links\":" << r.links << ",\"wall_s\":" << (r.wall_load + r.wall_caches)
      << ",\"wall_load_s\":" << r.wall_load << ",\"wall_caches_s\":" << r.wall_caches << ",\"cpu_s\":" << r.cpu
      << ",\"peak_rss_kb\":" << m.peak_rss_kb << ",\"cache_text_bytes\":" << cache_bytes;
    if (text_bytes > 0) o << ",\"index_text_bytes\":" << text_bytes;
    if (cache_bytes > 0) o << ",\"rss_per_cache_text\":" << (m.peak_rss_kb * 1024.0 / cache_bytes);
    if (text_bytes > 0) o << ",\"rss_per_index_text\":" << (m.peak_rss_kb * 1024.0 / text_bytes);
    o << "}";
    std::cout << o.str() << std::endl;
}

// Least-squares slope of log(y) over log(x).
double growth_exponent(const std::vector<double>& x, const std::vector<double>& y) {
    const std::size_t n = x.size();
    if (n < 2) return NAN;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double lx = std::log(x[i]), ly = std::log(std::max(y[i], 1e-9));
        sx += lx;
        sy += ly;
        sxx += lx * lx;
        sxy += lx * ly;
    }
    const double d = n * sxx - sx * sx;
    return d == 0 ? NAN : (n * sxy - sx * sy) / d;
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

int usage() {
    std::cerr << "usage: index_bench --dir DIR [--work DIR] [--repeat N] [--subsets 4000,16000,32000]\n"
                 "                   [--text-bytes N] [--scenarios B1,B2] [--smoke]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir, work, subsetText = "4000,16000,32000", scenarios = "B1,B2";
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

    const std::string first = dir + "/index.first.cache";
    const std::string choice = dir + "/index.choice.cache";
    if (::access(first.c_str(), R_OK) != 0) {
        std::cerr << "index_bench: no " << first << " (no package index on this machine?): skipped\n";
        return 77;
    }
    std::vector<long long> sizes;
    try {
        sizes = parse_sizes(subsetText);
    } catch (const std::exception& e) {
        std::cerr << "index_bench: " << e.what() << "\n";
        return usage();
    }
    std::sort(sizes.begin(), sizes.end());
    auto wants = [&](const char* s) { return ("," + scenarios + ",").find(std::string(",") + s + ",") != std::string::npos; };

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
                      << "],\"growth_exponent_wall\":" << growth_exponent(xs, ys_wall)
                      << ",\"growth_exponent_cpu\":" << growth_exponent(xs, ys_cpu) << "}" << std::endl;
        }
        // B3 (real jobs into the installed set) and B4 (synthetic worst
        // cases) go here, each measured in a child like the scenarios above.
        if (wants("B3") || wants("B4")) std::cerr << "index_bench: B3 and B4 are not part of this program yet\n";
        return failures ? 1 : 0;
    } catch (const std::exception& e) {
        std::cerr << "index_bench: " << e.what() << "\n";
        return 2;
    }
}
