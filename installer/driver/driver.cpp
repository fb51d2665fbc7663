#include "installer/driver/driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <sstream>
#include <typeinfo>

#include <boost/filesystem.hpp>
#include <boost/format.hpp>
#include <boost/program_options/errors.hpp>
#include <tinyxml.h>

#include "installer/download/Downloader.h"
#include "installer/options/InstallerInfo.h"
#include "installer/options/Options.h"
#include "installer/driver/DriverHelpers.h"
#include "installer/driver/ReportError.h"
#include "installer/driver/Reporter.h"
#include "installer/options/Usage.h"
#include "installer/driver/StatusServer.h"
#include "installer/driver/InteractiveDriver.h"
#include "installer/driver/UnattendedDriver.h"
#include "installer/install/SelfUpgrade.h"
#include "common/system/Exec.h"
#include "common/system/HostUtils.h"
#include "common/system/Lock.h"
#include "common/system/Opsys.h"
#include "installer/driver/WebDriver.h"
#include "installer/driver/WebServerLaunch.h"
#include "installer/web/SelfSignedCertificate.h"
#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/system/Progress.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/system/fileops.h"
#include "common/system/tinybind.h"

namespace fs = boost::filesystem;

namespace driver {

namespace {

// Set once a background run has answered "Installation started": from then
// on nobody reads its standard output, and the progress record is the only
// place where a failure can be seen.
bool backgroundRun = false;
bool failureRecorded = false;

// The working-mode drivers that later parts of the program provide.
void runConsoleWizard() { work_interactive(); }
void runUnattended() { work_unattended(); }
void runWebBackend() {
    try {
        web_ui(webServerChild());
    } catch (const WebUiTransport::timeout&) {
        Log(0) << msg(msgkey::webinterface_exit_by_timeout);
        exitWithSuccess();
    }
}
void runMirror() { runMirrorMode(); }

void report(int status, const std::string& message, const std::string& errorClass = "") {
    printReport(Reporter(status, message, errorClass.c_str()));
}

// The web interface serves HTTPS with a self-signed certificate unless one is
// configured or SSL is switched off.
void ensureWebCertificate(Options& o) {
    if (o.workMode != Options::MODE_WEB || !o.sslCert.empty() || o.withoutSsl) return;
    try {
        o.sslCert = web::selfSignedCertificatePath();
    } catch (error& e) {
        e.push(2, 2, 1, 2) << msg(msgkey::err_ssl_strong_recomended);
        throw;
    }
}

void errorLog(const error& e) {
    if (!e.hasFlag(error::FLAG_LOGGED)) Log(1) << "Error: " << e.report();
}

// A failure after "Installation started" goes into the progress record, so
// the status query tells it. A record that another running installer owns
// is left alone.
void recordBackgroundFailure(const std::string& text) {
    if (!backgroundRun || failureRecorded) return;
    try {
        if (Lock::test(Lock::INSTANCE) != 0) return;
        Progress::fail(text);
        failureRecorded = true;
    } catch (...) {
        // Nothing more can be told.
    }
}

void putNewWebSecret() {
    // 20 lower-case letters, uniformly from the kernel's random source.
    std::string secret;
    fileops::UniqueFd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) throw error::systemError() << "Unable to read /dev/urandom: " << std::strerror(errno);
    while (secret.size() < 20) {
        char c;
        if (fileops::read_all(fd.get(), &c, 1) != 0)
            throw error::systemError() << "Unable to read /dev/urandom";
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 26 * 9) secret += static_cast<char>('a' + u % 26);
    }
    set_env("WEB_SECRET", secret);
}

void launchWebDaemon() {
    if (Lock::test(Lock::INSTANCE) != 0) {
        printReport(StatusReporter(Reporter::STATUS_BUSY, msg(msgkey::status_busy)));
        return;
    }
    putNewWebSecret();
    {
        ProxyPasswordHandoff handoff(Options::instance().proxy.password);
        run_detached(webDaemonCommandLine(), nullptr);
    }
    sleep(1);
    const std::string secret = get_env("WEB_SECRET");
    if (Reporter::xmlOutput) {
        TiXmlElement data("data");
        data.SetAttribute("secret", secret);
        Reporter(Reporter::STATUS_OK, msg(msgkey::status_daemon_launched), "").putXml(std::cout, &data);
    } else {
        std::cout << msg(msgkey::status_daemon_launched) << "\n" << "Secret: " << secret;
    }
    std::cout.flush();
}

std::string formatTime(std::time_t t, const char* format) {
    struct tm tm;
    localtime_r(&t, &tm);
    char buf[128];
    std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

void firstLogLines(std::time_t start) {
    tzset();
    struct tm tm;
    localtime_r(&start, &tm);
    char when[64];
    asctime_r(&tm, when);
    // Worked out first: the catalog's start-up lines and the log lines that
    // masking the command line writes (it reads the source location) must
    // not land inside this statement.
    const std::string name = msg(msgkey::Cadrelle);
    const std::string arguments = ReportError::commandLine();
    Log log(1);
    log << "\n\n" << name << " " << version() << " (revision " << revision()
        << ") started at " << "(timezone " << tzname[0] << ") " << when
        << "Command line arguments: " << arguments << std::endl;
}


void dispatch(Options& options) {
    switch (options.workMode) {
        case Options::MODE_CONSOLE:
            Log::console_progress = true;
            runConsoleWizard();
            Progress::finish();
            break;
        case Options::MODE_UNATTENDED:
            try {
                runUnattended();
            } catch (error& e) {
                if (!Progress::isStopped() && !e.hasFlag(error::FLAG_EXPECTED_END)) {
                    ReportError::stream(-1) << "ERROR: " << std::endl << e.report() << std::endl;
                    ReportError::send(e.message());
                }
                Progress::fail(e.report());
                failureRecorded = true;
                throw;
            } catch (const SystemExit&) {
                throw;
            } catch (...) {
                Progress::fail("An unknown internal error has occurred.");
                failureRecorded = true;
                throw;
            }
            Progress::finish();
            break;
        case Options::MODE_WEB:
            runWebBackend();
            break;
        case Options::MODE_MIRROR:
            Log(0) << msg(msgkey::mirroring_mode_is_deprecated);
            runMirror();
            break;
        default: throw error::internalError() << msg(msgkey::err_undef_wmode);
    }
}

}  // namespace

void blankSecretArguments() {
    if (!mainArgv || !savedArgv) return;
    const std::vector<std::string> shown = ReportError::maskArguments(savedArgc, savedArgv);
    for (int i = 0; i < mainArgc && i < static_cast<int>(shown.size()); ++i) {
        char* arg = mainArgv[i];
        if (!arg || shown[i] == savedArgText[i]) continue;
        // Within the argument's own bytes: the mask, cut or padded with zeros.
        const std::size_t len = std::strlen(arg);
        for (std::size_t k = 0; k < len; ++k) arg[k] = k < shown[i].size() ? shown[i][k] : '\0';
    }
}

void printReport(const Reporter& reporter) {
    std::ostringstream text;
    try {
        text << reporter;
    } catch (...) {
        // A report may fail after its table (an upgrade without a release):
        // what it wrote so far is still shown before the failure travels on.
        std::cout << Log::printable(text.str());
        std::cout.flush();
        throw;
    }
    std::cout << Log::printable(text.str());
    std::cout.flush();
}

void takeOverSettings(const Options& o) {
    Reporter::xmlOutput = o.xmlOutput;
    Reporter::statusPrefix = o.statusPrefix;
    Opsys::override_name = o.osOverride[Options::OS_NAME];
    Opsys::override_vendor = o.osOverride[Options::OS_VENDOR];
    Opsys::override_version = o.osOverride[Options::OS_VERSION];
    Opsys::override_arch = o.osOverride[Options::OS_ARCH];
    Opsys::override_environment = o.osOverride[Options::OS_ENVIRONMENT];
}

error notAvailable(const std::string& what) {
    return error(error::C_INTERNAL, error::R_NONE, error::S_UNSET, error::SP_UNSET)
           << what << " is not available in this build.";
}

std::string logFileName(std::time_t start, bool separate) {
    return separate ? formatTime(start, "cadrelle3_%F_%H%M.log") : std::string("cadrelle3.log");
}

void onTerminationSignal(int signum) { Progress::signalReceived(signum); }

void installTerminationHandlers(std::initializer_list<int> signals) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sa.sa_handler = onTerminationSignal;
    for (int signum : signals) sigaction(signum, &sa, nullptr);
}

bool isHttp404OfDefaultSite(const error& e) {
    const http_error* h = dynamic_cast<const http_error*>(&e);
    if (!h || h->status != 404) return false;
    const std::string root = Options::defaultSource();
    return !root.empty() && h->url.compare(0, root.size(), root) == 0;
}

void logSelinuxMode() {
    for (const char* path : {"/usr/bin/getenforce", "/usr/sbin/getenforce"}) {
        if (!fileops::exists(path)) continue;
        try {
            execute(path, false, false);
        } catch (const error&) {
        }
        return;
    }
}

void applyProxy(const Downloader::Proxy& proxy) {
    static bool settingsApplied = false;
    static bool credentialsApplied = false;
    static bool environmentOurs = false;
    if (!proxy.host.empty()) {
        settingsApplied = true;
        Downloader::setProxy(proxy.host, proxy.port);
        const std::string text = proxy.host + ":" + std::to_string(proxy.port);
        // A proxy environment the caller set is never overridden.
        if (environmentOurs || (!std::getenv("FTP_PROXY") && !std::getenv("HTTP_PROXY"))) {
            set_env("FTP_PROXY", text);
            set_env("HTTP_PROXY", text);
            environmentOurs = true;
        }
        if (!proxy.user.empty()) {
            credentialsApplied = true;
            Downloader::setProxyAuth(proxy.user, proxy.password);
            if (environmentOurs) set_env("HTTP_PROXY_AUTH", proxy.user + ":" + proxy.password);
        } else if (credentialsApplied) {
            if (environmentOurs) unset_env("HTTP_PROXY_AUTH");
            Downloader::setProxyAuth("", "");
        }
    } else if (settingsApplied || credentialsApplied) {
        if (environmentOurs) {
            unset_env("FTP_PROXY");
            unset_env("HTTP_PROXY");
            unset_env("HTTP_PROXY_AUTH");
            environmentOurs = false;
        }
        Downloader::setProxyAuth("", "");
        Downloader::setProxy("", 0);
    }
}

void pressEnterToExit() {
    const Options& o = Options::instance();
    if (!o.interactiveUninstall || !o.removeEverything) return;
    std::cout << msg(msgkey::press_enter_to_exit) << std::endl;
    std::string line;
    std::getline(std::cin, line);
}

void sendUpdateNotification(bool success) {
    const std::string recipient = Options::instance().notifyEmail;
    if (recipient.empty()) return;
    const std::string subject =
        (success ? "The Panel was successfully updated at " : "Failed to update the Panel at ") +
        get_host_name();
    const std::string body = Log::summary() + "\n\n---\n" + msg(msgkey::Cadrelle) + ".";
    send_mail(recipient, subject, body);
    Log(1) << "A message was sent to " << recipient;
}

void exitWithError() {
    sendUpdateNotification(false);
    if (Reporter::xmlOutput) throw SystemExit(0);
    Log(3) << "Exit with error";
    pressEnterToExit();
    throw SystemExit(1);
}

void exitWithSuccess() {
    sendUpdateNotification(true);
    Log(3) << "Exit with success";
    pressEnterToExit();
    throw SystemExit(0);
}

namespace {

// An old log is a few megabytes; anything larger is not carried over.
const off_t MAX_OLD_LOG = 64L * 1024 * 1024;

// A log that an older installer left in /tmp moves into the log directory.
// Any local user may have put something there under that name: only root's
// own regular file, with no other name, of a bounded size is carried over,
// and it is read through the descriptor that was checked, never by a path
// that a link could redirect meanwhile.
void carryOverOldLog(const std::string& oldPath, const std::string& logPath, std::time_t start) {
    fileops::UniqueFd in(::open(oldPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in.ok()) return;  // nothing there, or a link
    struct stat st;
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (st.st_uid != 0 || st.st_nlink != 1 || st.st_size > MAX_OLD_LOG) {
        Log(2) << "Warning: " << oldPath << " is not a log of an older installer; it is left where it is";
        return;
    }
    std::string dest = logPath;
    if (fs::exists(logPath))
        dest = logPath + formatTime(start, ".backup_%F_%H%M%S") + fs::unique_path(".%%%%%%%%").string();
    fileops::UniqueFd out(::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    const bool created = out.ok();
    bool copied = created;
    // No more than the size checked above, should the file grow meanwhile.
    if (copied) {
        try {
            fileops::copy_descriptor(in.get(), oldPath, out.get(), dest,
                                     static_cast<std::uintmax_t>(st.st_size));
        } catch (const error&) {
            copied = false;
        }
    }
    if (copied && ::close(out.release()) != 0) copied = false;
    // Root's file in the sticky /tmp: no other user can have swapped it.
    if (copied && ::unlink(oldPath.c_str()) != 0) copied = false;
    if (!copied) {
        if (created) ::unlink(dest.c_str());
        Log(0) << "Unable to backup " << oldPath << ". Skip it";
    }
}

}  // namespace

void setupLogFile(std::time_t start) {
    if (!Log::file_path().empty()) return;
    const Options& o = Options::instance();
    if (o.isCompletionRequest()) return;

    const std::string dir = LOG_DIR;
    if (!fs::is_directory(dir)) {
        // Installers started at the same moment race to make it: whoever
        // made it, a directory there now is what counts.
        boost::system::error_code ec;
        fs::create_directories(dir, ec);
        if (!fs::is_directory(dir)) {
            if (ec) throw fs::filesystem_error("create_directories", dir, ec);
            throw error(2, 1, 1, 3) << "Unable to create directory: " << dir;
        }
    }
    ::chmod(dir.c_str(), 0700);

    const std::string name = logFileName(start, o.separateLogs);
    const std::string logPath = dir + "/" + name;
    const std::string linkPath = "/tmp/" + name;

    carryOverOldLog(linkPath, logPath, start);
    // Anything under the name, a link that leads nowhere included, stays:
    // only an empty place gets the link.
    struct stat lst;
    if (::lstat(linkPath.c_str(), &lst) != 0 && errno == ENOENT) {
        boost::system::error_code ec;
        fs::create_symlink(logPath, linkPath, ec);
        if (ec) Log(0) << "Unable to create compatibility symlink in /tmp for : " << logPath;
    }
    Log::open_file(logPath, o.truncateLog);
}

namespace {

// Everything before the options: the environment and the arguments for the
// child processes, the first log lines, and the refusal of a non-root user.
void startUp(int argc, char** argv) {
    set_env("CADRELLE_VERSION", version());
    setArguments(argc, argv);
    blankSecretArguments();
    startTime = std::time(nullptr);
    ReportError::setBanner(version(), revision());
    firstLogLines(startTime);
    umask(022);

    if (getuid() != 0 || geteuid() != 0) {
        Log(0) << msg(msgkey::err_not_root);
        // Callers that asked for XML read standard output only: they get the
        // error document. The options are built for that and for the exit
        // path; a parse failure here must not hide the root refusal.
        try {
            Options::instance();
        } catch (...) {
        }
        takeOverSettings(Options::instance());
        if (Reporter::xmlOutput) report(Reporter::STATUS_ERROR, msg(msgkey::err_not_root));
        exitWithError();
    }
}

// The options, the log file, and the modes that end before the lock is
// looked at: the bare version, the web daemon's launch, the version banner,
// the usage and command help, the lock status.
void answerWithoutLock(int argc, char** argv) {
    try {
        Options& o = Options::instance();
        takeOverSettings(Options::instance());
        if (o.workMode == Options::MODE_BARE_VERSION) {
            std::cout << version() << std::endl;
            exitWithSuccess();
        }
        setupLogFile(startTime);
        if (o.debug) {
            Log(2) << "Debug mode is switched on: All output will be written to the log file.";
            Log::file_threshold = 3;
        }
        // A newer installer in the cache replaces this process here.
        if (!o.disableSelfUpgrade)
            SelfUpgrade::run_from_cache(Options::relaunchArguments(savedArgc, savedArgv), o.proxy.password);
        ensureWebCertificate(o);

        switch (o.workMode) {
            case Options::MODE_WEB_DAEMON:
                launchWebDaemon();
                exitWithSuccess();
            case Options::MODE_VERSION:
                std::cout << msg(msgkey::Cadrelle) << " " << version() << " (revision " << revision()
                          << ")" << std::endl;
                exitWithSuccess();
            case Options::MODE_USAGE:
                ::printUsage();
                exitWithSuccess();
            case Options::MODE_COMMAND_HELP:
                o.printCommandHelp();
                exitWithSuccess();
            case Options::MODE_COMMAND_LIST:
                ::printCommandList();
                exitWithSuccess();
            case Options::MODE_LOCK_STATUS:
                if (Lock::test(Lock::INSTANCE) != 0)
                    printReport(StatusReporter(Reporter::STATUS_BUSY, msg(msgkey::status_locked_by_another)));
                else
                    printReport(StatusReporter(Reporter::STATUS_OK, msg(msgkey::status_not_locked)));
                std::cout.flush();
                exitWithSuccess();
            default:
                break;
        }
    } catch (const error& e) {
        takeOverSettings(Options::instance());
        errorLog(e);
        report(Reporter::STATUS_ERROR, e.report(), e.className());
        exitWithError();
    } catch (const boost::program_options::error& e) {
        takeOverSettings(Options::instance());
        Log(1) << "Options parsing error: " << e.what();
        const std::string first = argc > 1 && argv[1] ? argv[1] : "";
        report(Reporter::STATUS_ERROR,
               std::string(e.what()) + "\n" + (boost::format(msg(msgkey::err_opt_parse_add)) % first).str());
        exitWithError();
    }
}

// One installer at a time: a run that finds the lock taken ends busy (the
// release listing with an error, as its callers expect).
void refuseWhenBusy(const Options& options) {
    try {
        if (Lock::test(Lock::INSTANCE) != 0) {
            if (options.action == Options::ACT_LIST_RELEASES)
                report(Reporter::STATUS_ERROR, "Installer is busy.");
            else
                report(Reporter::STATUS_BUSY, msg(msgkey::status_locked_by_another));
            exitWithError();
        }
    } catch (error& e) {
        e.push(4, 1, 1, 2) << msg(msgkey::err_chk_exclusive);
        errorLog(e);
        report(Reporter::STATUS_ERROR, e.report());
        exitWithError();
    }
}

// A background install answers at once and goes on as a daemon.
void goToBackgroundWhenAsked(const Options& options) {
    if (!options.isBackgroundRun()) return;
    // The record still tells the previous run's end until this run's first
    // stage; a status query right after the answer below must not read that
    // as this run's.
    Progress::stage(Progress::INIT, 0);
    report(Reporter::STATUS_OK, "Installation started");
    Log(2) << "Installer was successfully started. The packages are being installed in the "
              "background mode.";
    backgroundRun = true;
    if (daemon(0, 0) != 0) {
        // Still in the foreground: go on there.
    }
}

// The working mode's driver under the run's lock, with the proxy and the
// termination signals set up; every failure ends as an error report.
[[noreturn]] void runExclusive(Options& options) {
    try {
        Lock lock(Lock::INSTANCE, false);
        setupLogFile(startTime);
        applyProxy(options.proxy);
        Downloader::setTries(options.downloadTries);
        installTerminationHandlers({SIGINT, SIGHUP});

        dispatch(options);

        report(Reporter::STATUS_OK, "");
        exitWithSuccess();
    } catch (error& e) {
        if (!Progress::isStopped()) logSelinuxMode();
        if (isHttp404OfDefaultSite(e)) e.supp = error::SP_NEED;
        errorLog(e);
        recordBackgroundFailure(e.report());
        report(Reporter::STATUS_ERROR, e.report(), e.className());
    } catch (const tinybind::err& e) {
        Log(1) << "An error occurred while parsing XML data: " << e.message;
        recordBackgroundFailure(e.message);
        report(Reporter::STATUS_ERROR, e.message);
    } catch (const SystemExit&) {
        throw;
    } catch (const std::exception& e) {
        logSelinuxMode();
        const char* type = typeid(e).name();
        if (*type == '*') ++type;
        const std::string text = std::string("Unexpected '") + type + "' caught: " + e.what();
        Log(1) << text;
        recordBackgroundFailure(text);
        report(Reporter::STATUS_ERROR, text);
    } catch (...) {
        logSelinuxMode();
        Log(1) << "Unexpected exception caught";
        recordBackgroundFailure("Unexpected exception caught");
        report(Reporter::STATUS_ERROR, "Unexpected exception caught");
    }
    exitWithError();
}

}  // namespace

void run(int argc, char** argv) {
    startUp(argc, argv);

    // The answers without the lock: the options and the log file, then the
    // modes that need neither the lock nor the catalog.
    answerWithoutLock(argc, argv);
    Options& options = Options::instance();

    // The refusal when busy: another installer holds the run's lock.
    refuseWhenBusy(options);

    // The exclusive run: into the background when asked, out of the
    // service's control groups, then the lock and the working mode's driver.
    goToBackgroundWhenAsked(options);
    detach_from_cgroups();
    runExclusive(options);
}

void lastResort() {
    const char* text = "Internal error: unexpected exception caught";
    try {
        Log(1) << text;
        recordBackgroundFailure(text);
        report(Reporter::STATUS_ERROR, text);
    } catch (...) {
    }
}

}  // namespace driver
