// Runs one console dialog on the real terminal, for the terminal tests:
// what a page draws, the pagers, the password prompt without echo and the
// feedback question. Prints the result code, or the error's class and text,
// after the dialog ends.
#include <signal.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common/base/error.h"
#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "common/system/Progress.h"
#include "installer/console/DlgMaker.h"
#include "installer/console/TextDialog.h"
#include "installer/driver/Feedback.h"
#include "installer/driver/PackagesReporter.h"

namespace {

class Bare : public TextDialog {};

void onTerminationSignal(int signum) { Progress::signalReceived(signum); }

// Installed: foo 1.0, gone 1.0. The list installs alpha and bar, updates
// foo and removes gone; and installs as many more packages as asked for.
struct Packages {
    explicit Packages(int more) {
        installed("foo", "1.0");
        installed("gone", "1.0");
        list.push_back(add("alpha", "2.1", Package::T_BUILD));
        list.push_back(add("bar", "1.0", Package::T_BUILD));
        list.push_back(add("foo", "2.0", Package::T_BUILD));
        list.push_back(repository.addRemoverFor("gone"));
        for (int i = 0; i < more; ++i) list.push_back(add(("more-" + std::to_string(i)).c_str(), "1.0", Package::T_BUILD));
    }
    const Package* add(const char* name, const char* version, Package::type_t type) {
        owned.emplace_back(new Package(name, version));
        owned.back()->setType(type);
        repository.addPackage(owned.back().get(), nullptr);
        return owned.back().get();
    }
    void installed(const char* name, const char* version) { add(name, version, Package::T_SYSTEM); }

    std::vector<std::unique_ptr<Package>> owned;  // outlive the repository's use
    Repository repository;
    cpkgs_t list;
};

int run(const std::string& what, const std::vector<std::string>& args) {
    std::unique_ptr<DlgMaker> maker(DlgMaker::create());
    if (what == "hello") return std::unique_ptr<Dialog>(maker->createHello())->run();
    if (what == "yesno") return std::unique_ptr<Dialog>(maker->createYesNo("Proceed?"))->run();
    if (what == "packages") {
        PackagesReporter::plugIntoWizard();
        Packages p(args.empty() ? 0 : std::stoi(args[0]));
        return std::unique_ptr<Dialog>(maker->createPackages(p.list, &p.repository))->run();
    }
    if (what == "password") {
        Bare reader;
        const std::string value = reader.readPassword("Password", args.empty() ? "" : args[0]);
        std::cout << "typed <" << value << ">\n";
        return 0;
    }
    if (what == "feedback") {
        Bare page;
        page.askCustomerFeedback();
        std::cout << "feedback state " << feedback::state() << "\n";
        return 0;
    }
    std::cerr << "unknown dialog " << what << "\n";
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: console_runner hello|yesno|packages [more]|password [default]|feedback\n";
        return 2;
    }
    // Ctrl+C as the installer takes it: the request is only noted, and the
    // interrupted read notices it.
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = onTerminationSignal;
    sigaction(SIGINT, &sa, nullptr);
    try {
        const int result = run(argv[1], std::vector<std::string>(argv + 2, argv + argc));
        std::cout << "\nresult " << result << std::endl;
        return result < 0 ? 2 : 0;
    } catch (const error& e) {
        std::cout << "\nerror " << e.className() << ": " << e.message() << std::flush;
        return 3;
    }
}
