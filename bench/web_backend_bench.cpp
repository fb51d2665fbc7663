// Web backend benchmarks: the local-socket transport and the answers the
// pages wait for.
//
// W1, ping: a backend process of this code (the transport's server end,
// the request envelope read, an empty "ok" answer) serves framed "ping"
// exchanges to the transport's client end; beside it, the python stub
// backend of tests/servers (web_stub_backend.py, the named tool) serves the
// same exchanges to the same client. Exchanges per second of each; the
// ratio is ours over the stub's.
//
// W2, a 1 MB log: the same backend answers "get_log" with a log of 1 MB
// (lines of 80 characters) in a `log` element; the stub replays the very
// same answer text from a file. Time of one exchange, request to the whole
// answer read; goal: under 100 ms.
//
// W3, the component tree: a product of 2,000 components in nested groups
// (20 sub groups, each holding a nested sub group and a radio group) is
// written into an answer (BackendProtocol::sendComponents) and printed as
// it goes out; beside it, xmllint reads and writes the printed answer once
// (the named tool). Goal: under 0.2 s (it feeds the components page's 1 s).
//
// Rounds interleave ours and the named tool's; each figure is the median of
// --rounds rounds. One JSON line per measurement, with the load average.
//
//   web_backend_bench [--rounds 15] [--pings 500] [--components 2000] [--stub PATH]
//   web_backend_bench --smoke
//
// Run it inside tests/nsrun.sh (it binds sockets under /tmp). --smoke runs
// few rounds of small sizes and checks the answers (status 1 when one is
// wrong); it judges no time. Status 2 for a usage problem.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <tinyxml.h>

#include "bench/measure.h"
#include "common/base/Log.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/system/tinybind.h"
#include "installer/catalog/Build.h"
#include "installer/catalog/Product.h"
#include "installer/catalog/Release.h"
#include "installer/components/CdComponent.h"
#include "installer/components/CdRadioGroup.h"
#include "installer/components/CdSubGroup.h"
#include "installer/components/ComponentManager.h"
#include "installer/web/BackendProtocol.h"
#include "installer/web/WebUiTransport.h"
#include "installer/web/XmlText.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kOurs = "/tmp/web_bench_backend.sock";
const std::string kStubSocket = "/tmp/web_bench_stub.sock";
const std::string kAnswers = "/tmp/web_bench_answers";

std::string request(const std::string& command, const std::string& attributes = std::string()) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<request>  <command value=\"" +
           command + "\"" + attributes + " /></request>";
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// A log of about size bytes in lines of 80 characters.
std::string logText(std::size_t size) {
    std::string out;
    out.reserve(size + 80);
    for (int i = 0; out.size() < size; ++i) {
        std::string line = "Installing package " + std::to_string(i) + " of the bench run ";
        line.resize(79, '.');
        out += line + "\n";
    }
    out.resize(size);
    return out;
}

// The answer the backend gives to a request text, as the web loop will
// make it for these two commands.
TiXmlDocument* answer(BackendProtocol& protocol, const std::string& text, const std::string& log) {
    protocol.reset();
    tinybind::Document doc;
    const tinybind::element root = BackendProtocol::parseRequest(text, doc);
    const std::string command = BackendProtocol::commandName(root);
    if (command == "get_log") {
        const long size = protocol.parseLogRequest(root);
        protocol.sendLog(log.size() > static_cast<std::size_t>(size) ? log.substr(log.size() - size) : log);
    }
    return protocol.getAnswer();
}

// A backend process of this code on kOurs; it ends on "exit".
pid_t startBackend(const std::string& log) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    int code = 0;
    try {
        WebUiTransport server(WebUiTransport::SERVER, 60, kOurs);
        BackendProtocol protocol;
        for (;;) {
            server.waitRequest();
            const std::string text = server.getRequest();
            if (text.find("\"exit\"") != std::string::npos) break;
            server.sendAnswer(answer(protocol, text, log));
        }
    } catch (const error& e) {
        std::cerr << "bench backend: " << e.message();
        code = 1;
    } catch (const WebUiTransport::timeout&) {
        code = 1;
    }
    ::_exit(code);
}

pid_t startStub(const std::string& stub) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execlp("python3", "python3", stub.c_str(), "--socket", kStubSocket.c_str(), "--answers",
                 kAnswers.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

bool waitForSocket(const std::string& path) {
    struct stat st;
    for (int i = 0; i < 1000; ++i) {
        if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Seconds for n exchanges of the text with the backend at path; the last
// answer in *last. The client end is one process-wide representation, made
// here for the path and dropped again, so both backends are reached in turn.
double exchanges(const std::string& path, const std::string& text, int n, std::string* last) {
    WebUiTransport client(WebUiTransport::CLIENT, 60, path);
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i) *last = client.request(text);
    return bench::seconds(Clock::now() - start);
}

// 2,000 components: one in ten at the top, the rest in 20 sub groups, each
// holding components, a nested sub group and a radio group.
struct BigTree {
    std::shared_ptr<Product> product = std::make_shared<Product>("bench", "bench product", false);
    std::shared_ptr<Release> release =
        std::make_shared<Release>(product, "bench-1", "bench 1", "", "1.0", "1.0", "1.0");
    std::shared_ptr<Build> build =
        std::make_shared<Build>(release, "Linux", "Debian", "12", "x86_64", "", "", "bench.inf3", "");
    ComponentManager cm;

    explicit BigTree(int n) {
        release->state = Release::STATE_ACTUAL;
        release->update_mode = Release::UM_INSTALL;
        const int groups = 20;
        std::vector<std::shared_ptr<CdSubGroup>> subs, nested;
        std::vector<std::shared_ptr<CdRadioGroup>> radios;
        for (int g = 0; g < groups; ++g) {
            const std::string name = "group-" + std::to_string(g);
            subs.push_back(std::make_shared<CdSubGroup>(name, name, build));
            nested.push_back(std::make_shared<CdSubGroup>(name + "-inner", name, build));
            radios.push_back(std::make_shared<CdRadioGroup>(name + "-radio", name, build));
        }
        for (int i = 0; i < n; ++i) {
            auto c = std::make_shared<CdComponent>(build, "component-" + std::to_string(i),
                                                   "bench component " + std::to_string(i), "",
                                                   Component::keypackages_list_t());
            c->setInstallMode(1 + i % 3);
            const int g = i % groups;
            if (i % 10 == 0)
                cm.addNode(c);
            else if (i % 10 < 6)
                subs[g]->addChild(c);
            else if (i % 10 < 9)
                nested[g]->addChild(c);
            else
                radios[g]->addComponent(c);
        }
        for (int g = 0; g < groups; ++g) {
            nested[g]->addChild(radios[g]);
            subs[g]->addChild(nested[g]);
            cm.addNode(subs[g]);
        }
    }
};

int runCommand(const std::string& program, const std::vector<std::string>& args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int usage() {
    std::cerr
        << "usage: web_backend_bench [--rounds N] [--pings N] [--components N] [--stub PATH] | --smoke\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool smoke = false;
    int rounds = 15;
    int pings = 500;
    int components = 2000;
    std::string stub = CADRELLE_SOURCE_DIR "/tests/servers/web_stub_backend.py";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--smoke")
            smoke = true;
        else if (a == "--rounds" && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (a == "--pings" && i + 1 < argc)
            pings = std::atoi(argv[++i]);
        else if (a == "--components" && i + 1 < argc)
            components = std::atoi(argv[++i]);
        else if (a == "--stub" && i + 1 < argc)
            stub = argv[++i];
        else
            return usage();
    }
    if (smoke) {
        rounds = 2;
        pings = 20;
        components = 200;
    }
    if (rounds < 1 || pings < 1 || components < 1) return usage();
    Log::console_threshold = -1;
    Log::file_threshold = -1;
    ::signal(SIGPIPE, SIG_IGN);

    const std::size_t logSize = 1000000;
    const std::string log = logText(logSize);
    const std::string ping = request("ping");
    const std::string getLog = request("get_log", " size=\"1000000\"");

    // The stub replays exactly what this backend answers.
    BackendProtocol protocol;
    const std::string pingAnswer = webxml::compactText(*answer(protocol, ping, log));
    const std::string logAnswer = webxml::compactText(*answer(protocol, getLog, log));
    runCommand("mkdir", {"-p", kAnswers});
    std::ofstream(kAnswers + "/ping.xml", std::ios::binary) << pingAnswer;
    std::ofstream(kAnswers + "/get_log.xml", std::ios::binary) << logAnswer;

    const pid_t ours = startBackend(log);
    const pid_t theirs = startStub(stub);
    if (!waitForSocket(kOurs) || !waitForSocket(kStubSocket)) {
        std::cerr << "web_backend_bench: a backend did not come up\n";
        return 1;
    }
    bool wrong = false;
    std::vector<double> oursPing, stubPing, pingRatio, oursLog, stubLog, logRatio, oursTree, lintTree,
        treeRatio;
    for (int r = 0; r < rounds; ++r) {
        std::string a, b;
        const double p1 = exchanges(kOurs, ping, pings, &a);
        const double p2 = exchanges(kStubSocket, ping, pings, &b);
        oursPing.push_back(pings / p1);
        stubPing.push_back(pings / p2);
        pingRatio.push_back(p2 / p1);
        wrong = wrong || a != pingAnswer || b != pingAnswer;

        const double l1 = exchanges(kOurs, getLog, 1, &a);
        const double l2 = exchanges(kStubSocket, getLog, 1, &b);
        oursLog.push_back(l1);
        stubLog.push_back(l2);
        logRatio.push_back(l1 / l2);
        wrong = wrong || a != logAnswer || b != logAnswer;
    }
    {
        WebUiTransport client(WebUiTransport::CLIENT, 60, kOurs);
        try {
            client.request(request("exit"));
        } catch (const error&) {
            // The backend ends without an answer.
        }
    }
    ::kill(theirs, SIGTERM);
    int status = 0;
    ::waitpid(ours, &status, 0);
    ::waitpid(theirs, nullptr, 0);

    const BigTree tree(components);
    std::size_t treeBytes = 0;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        BackendProtocol p;
        p.reset();
        p.sendComponents(tree.cm, {}, nullptr);
        const std::string text = webxml::compactText(*p.getAnswer());
        const double t1 = bench::seconds(Clock::now() - start);
        treeBytes = text.size();
        const std::string file = kAnswers + "/tree.xml";
        std::ofstream(file, std::ios::binary) << text;
        const auto lintStart = Clock::now();
        const int lint = runCommand("xmllint", {"--output", kAnswers + "/tree-lint.xml", file});
        const double t2 = bench::seconds(Clock::now() - lintStart);
        wrong = wrong || lint != 0 || std::count(text.begin(), text.end(), '<') < components;
        oursTree.push_back(t1);
        lintTree.push_back(t2);
        treeRatio.push_back(t1 / t2);
    }

    const std::string load = loadAverage();
    std::cout << "{\"bench\": \"W1-ping\", \"exchanges\": " << pings << ", \"rounds\": " << rounds
              << ", \"ours_per_s\": " << median(oursPing) << ", \"stub_per_s\": " << median(stubPing)
              << ", \"ratio_to_stub\": " << median(pingRatio) << ", \"load\": " << load << "}\n";
    std::cout << "{\"bench\": \"W2-log\", \"bytes\": " << logAnswer.size() << ", \"rounds\": " << rounds
              << ", \"ours_s\": " << median(oursLog) << ", \"stub_s\": " << median(stubLog)
              << ", \"ratio_to_stub\": " << median(logRatio)
              << ", \"goal_s\": 0.1, \"met\": " << (median(oursLog) < 0.1 ? "true" : "false")
              << ", \"load\": " << load << "}\n";
    std::cout << "{\"bench\": \"W3-tree\", \"components\": " << components << ", \"bytes\": " << treeBytes
              << ", \"rounds\": " << rounds << ", \"ours_s\": " << median(oursTree)
              << ", \"xmllint_s\": " << median(lintTree) << ", \"ratio_to_xmllint\": " << median(treeRatio)
              << ", \"goal_s\": 0.2, \"met\": " << (median(oursTree) < 0.2 ? "true" : "false")
              << ", \"load\": " << load << "}\n";
    if (wrong || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::cerr << "web_backend_bench: wrong answers\n";
        return 1;
    }
    return 0;
}
