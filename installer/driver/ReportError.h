#pragma once
// The error report: material that failing steps collect during a run, and
// its hand-over to the separate sender program carried inside the installer.
#include <string>
#include <vector>

#include "common/base/ReportStream.h"

class BuildManager;
class ComponentManager;
class Package;
class Repository;

class ReportError {
public:
    // A writer into the report (see ReportErrorStream for the levels).
    using stream = ReportErrorStream;

    static void setBanner(const std::string& version, const std::string& revision);
    static void setSourceUrl(const std::string& source);
    // The to-install summary of the run's releases and components, and the
    // listing of its resolved package list (the installer back end's
    // cpkgs_t). What the reporters raise passes on; the text recorded
    // before stays then.
    static void setToInstall(const BuildManager* catalog, const ComponentManager* components);
    static void setPackages(const std::vector<const Package*>* packages, Repository* repository);
    // The same from ready texts.
    static void setToInstall(const std::string& text);
    static void setPackages(const std::string& text);
    static void set_product_version(const std::string& productId, const std::string& version);

    // The saved arguments, each followed by a blank, secrets masked.
    static std::string commandLine();

    // Writes the sender program out (once per process); returns its path.
    static std::string installSender();
    // installSender with every failure logged and swallowed.
    static void prepareSender();
    // Hands the report to the sender when feedback allows it; always empties
    // the buffer. Never raises.
    static void send(const std::string& summary);

    // The whole report text for a summary, as the sender receives it.
    static std::string composeReport(const std::string& summary);
    static std::string bufferText();
    static std::string productVersion();

    static const char* const SENDER_PATH;
    // Replaces the carried program's bytes (a stand-in for tests); the next
    // installSender writes it out again.
    static void setSenderProgram(const std::string& bytes);

    // Arguments with every secret masked: the values the option parsers take
    // as secrets, and the user-info part of any URL.
    static std::vector<std::string> maskArguments(int argc, char* const* argv);
    static std::string maskUrlUserInfo(const std::string& text);
};
