/*
 * Collects the parts of an error report during the run and, on failure, hands the composed text to
 * a sender program started detached. The setters store finished text in one state guarded by a
 * mutex. send() installs the sender if needed, joins the stored parts with the masked command line
 * and the text buffered in ReportErrorStream, and starts it. Without permission or with an empty
 * buffer nothing is sent. Failures on the way are logged and go no further.
 */
#include "installer/driver/ReportError.h"

#include <cstddef>
#include <exception>
#include <mutex>
#include <sstream>

#include "installer/driver/Feedback.h"
#include "installer/driver/PackagesReporter.h"
#include "installer/driver/ToInstallReporter.h"
#include "installer/options/Options.h"
#include "common/system/Exec.h"
#include "common/base/Log.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/system/fileops.h"
#include "installer/driver/driver.h"

// The sender program, embedded at build time.
extern const unsigned char cadrelle_report_sender[];
extern const std::size_t cadrelle_report_sender_size;

const char* const ReportError::SENDER_PATH = "/usr/local/orp/admin/bin/send-error-report";

namespace {

struct State {
    std::mutex mutex;  // the web backend's installation thread writes too
    std::string banner;
    std::string source;
    std::string toInstall;
    std::string packages;
    std::string productVersion;
    // Counts for this process only: the first installSender() of a run writes the program even if
    // a file is already there.
    bool senderInstalled = false;
    bool senderOverridden = false;
    std::string senderBytes;
};

State& state() {
    static State* s = new State;  // outlives every static destructor
    return *s;
}

// Feedback product -> the catalog product whose version a report names.
const struct {
    const char* feedbackProduct;
    const char* productId;
} PRODUCT_PAIRS[] = {
    {"orvik", "orvik"},
    {"sitebuilder", "orvik-sitebuilder"},
    {"mailgate", "orvik-mailgate"},
};

}  // namespace

void ReportError::setBanner(const std::string& version, const std::string& revision) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    s.banner = "Cadrelle " + version + " (revision " + revision + ")";
}

void ReportError::setSourceUrl(const std::string& source) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    s.source = source;
}

void ReportError::setToInstall(const std::string& text) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    s.toInstall = text;
}

void ReportError::setPackages(const std::string& text) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    s.packages = "==== Packages ======================\n" + text;
}

// The text is made now, so the catalog and the components need not live until a report is sent.
// The string overload takes the lock itself; this one must not hold it, as the mutex is not
// recursive.
void ReportError::setToInstall(const BuildManager* catalog, const ComponentManager* components) {
    std::ostringstream text;
    ToInstallReporter(catalog, components).put(text);
    setToInstall(text.str());
}

// Always the text form, also when the run's own output is XML.
void ReportError::setPackages(const std::vector<const Package*>* packages, Repository* repository) {
    std::ostringstream text;
    PackagesReporter(packages, repository, false).put(text);
    setPackages(text.str());
}

void ReportError::set_product_version(const std::string& productId, const std::string& version) {
    Log(3) << "ReportError::set_product_version(" << productId << ", " << version << ")";
    const std::string product = feedback::getProduct();
    for (const auto& pair : PRODUCT_PAIRS) {
        // Only the version of the product that feedback is about is kept. With feedback product
        // "mailgate", a call for "orvik-mailgate" is stored and one for "orvik" is ignored.
        if (product == pair.feedbackProduct && productId == pair.productId) {
            State& s = state();
            std::lock_guard<std::mutex> g(s.mutex);
            s.productVersion = version;
            return;
        }
    }
}

std::string ReportError::productVersion() {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    return s.productVersion;
}

std::string ReportError::maskUrlUserInfo(const std::string& text) {
    std::string out = text;
    std::string::size_type pos = 0;
    while ((pos = out.find("://", pos)) != std::string::npos) {
        const std::string::size_type start = pos + 3;
        std::string::size_type end = out.find_first_of("/?#", start);
        if (end == std::string::npos) end = out.size();
        const std::string::size_type at = out.rfind('@', end == 0 ? 0 : end - 1);
        if (at != std::string::npos && at >= start && at < end) {
            out.replace(start, at - start, Options::SECRET_MASK);
            // Continues behind the mask and its "@". `end` no longer fits the changed string and
            // is worked out anew for the next URL.
            pos = start + std::char_traits<char>::length(Options::SECRET_MASK) + 1;
        } else {
            pos = start;
        }
    }
    return out;
}

std::vector<std::string> ReportError::maskArguments(int argc, char* const* argv) {
    // Options masks the secret options first; the second pass covers user info in URLs in any
    // argument.
    std::vector<std::string> out = Options::maskedArguments(argc, argv);
    for (std::string& a : out) a = maskUrlUserInfo(a);
    return out;
}

std::string ReportError::commandLine() {
    std::string out;
    for (const std::string& a : maskArguments(driver::savedArgc, driver::savedArgv)) out += a + " ";
    return out;
}

void ReportError::setSenderProgram(const std::string& bytes) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    s.senderBytes = bytes;
    s.senderOverridden = true;
    // Makes the next installSender() write the new bytes even if another program was already put
    // in place. The separate override flag lets an empty program count as one too.
    s.senderInstalled = false;
}

std::string ReportError::installSender() {
    State& s = state();
    std::string bytes;
    {
        // The lock covers only the copy of the bytes. The file work and the chcon call run without
        // it, so setters on another thread do not wait for them.
        std::lock_guard<std::mutex> g(s.mutex);
        if (s.senderInstalled) return SENDER_PATH;
        bytes = s.senderOverridden
                    ? s.senderBytes
                    : std::string(reinterpret_cast<const char*>(cadrelle_report_sender),
                                  cadrelle_report_sender_size);
    }
    const std::string path = SENDER_PATH;
    const std::string dir = fileops::dirname(path);
    if (!fileops::is_directory(dir)) fileops::create_directory(dir);
    // A new file renamed into place: a sender still running from an earlier
    // failure keeps its own copy, and a failed write is reported here
    // instead of surfacing later as a start that fails unseen.
    fileops::write_file_atomic(path, bytes, 0755);
    try {
        execute("chcon system_u:object_r:bin_t:s0 " + shell_quote(path), false, false);
    } catch (const error&) {
        // No SELinux labels here: the sender runs without one.
    }
    // Reached only when the write succeeded; after a failure the flag stays false and the next
    // call tries again.
    std::lock_guard<std::mutex> g(s.mutex);
    s.senderInstalled = true;
    return path;
}

// Installs the sender ahead of any failure. An error here is only logged, and send() makes another
// attempt.
void ReportError::prepareSender() {
    try {
        installSender();
    } catch (const std::exception& e) {
        Log(2) << "Error occured while trying to install error report utility: " << e.what();
    } catch (const error& e) {
        Log(2) << "Error occured while trying to install error report utility: " << e.message();
    } catch (...) {
        Log(2) << "Unknown error occured while trying to install error report utility.";
    }
}

std::string ReportError::bufferText() {
    return ReportErrorStream::text();
}

std::string ReportError::composeReport(const std::string& summary) {
    // Both texts are fetched before the lock is taken, so the state's mutex is not held while that
    // code runs.
    const std::string command = commandLine();
    const std::string details = ReportErrorStream::text();
    State& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    std::string text;
    text += summary + "\n";
    text += s.banner + "\n";
    text += "Command line: " + command + "\n";
    // The state keeps the source as it was given; the user info is masked as the line is composed.
    text += "Source URL:   " + maskUrlUserInfo(s.source) + "\n";
    text += s.toInstall;
    text += s.packages;
    text += std::string(36, '=') + "\n\n";
    text += details;
    return text;
}

void ReportError::send(const std::string& summary) {
    if (feedback::maySend() && !bufferText().empty()) {
        try {
            const std::string path = installSender();
            const std::string report = composeReport(summary);
            std::string command = shell_quote(path) + " install";
            // productVersion() takes the mutex itself, which composeReport() has released by now.
            // An unknown version leaves the option out.
            const std::string version = productVersion();
            if (!version.empty()) command += " --version " + shell_quote(version);
            run_detached(command, &report);
        } catch (const std::exception& e) {
            Log(2) << "Error occured while trying to analyse error report: " << e.what();
        } catch (const error& e) {
            Log(2) << "Error occured while trying to analyse error report: " << e.message();
        } catch (...) {
            Log(2) << "Unknown error occured while trying to analyse error report.";
        }
    }
    // Runs whether or not a report went out, so the next one starts with an empty buffer. The
    // banner, source and lists in the state stay and are used again.
    ReportErrorStream::clear();
}
