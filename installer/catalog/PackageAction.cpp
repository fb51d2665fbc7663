// Package actions: reading an `actions` element into a tree and running it.
#include "installer/catalog/PackageAction.h"

#include <ctime>
#include <exception>
#include <sstream>

#include <boost/format.hpp>
#include <tinyxml.h>

#include "common/base/Log.h"
#include "common/base/ReportStream.h"
#include "common/base/ShellQuoting.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/packages/Package.h"
#include "common/system/Exec.h"
#include "common/system/Progress.h"
#include "common/system/tinybind.h"

namespace {

tinybind::element elementOf(const TiXmlElement* element) {
    // The binding layer reads only; it takes a mutable pointer.
    return tinybind::element(const_cast<TiXmlElement*>(element));
}

// Stream printing makes the printer leave out indentation and line breaks, so the element fits on
// one line of a failure report.
std::string compactText(const TiXmlElement* element) {
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    element->Accept(&printer);
    return printer.Str();
}

// The text with every "[NAME]" of a package property replaced by a reference
// to an environment variable that carries its value (kept in values), fitted
// to the quotes around it (the text starting in `context`). The search goes
// on after the reference, which never opens a placeholder of its own.
std::string expandReferenced(const Package* package, const std::string& text, shell_context_t context,
                             ShellValues& values) {
    // With no package there are no properties to look up, so brackets stay in the text as written.
    if (!package) return text;
    const auto& properties = package->getProperties();
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        // A placeholder needs both brackets. A "[" with no "]" after it gives npos and is copied
        // like any other character.
        const std::size_t close = text[i] == '[' ? text.find(']', i) : std::string::npos;
        if (close == std::string::npos) {
            // Plain text goes through shell_copy_char rather than a bare append because the
            // quoting around a later placeholder decides the form of its reference. It returns the
            // index to read next.
            i = shell_copy_char(text, i, context, out);
            continue;
        }
        // For "[DIR]/bin" at i = 0, close is 4 and the key is the three characters "DIR"; the scan
        // then resumes at 5, on the "/". For "[a[DIR]" the key is "a[DIR", so the inner name is
        // not looked up by itself.
        const std::string key = text.substr(i + 1, close - i - 1);
        const auto it = properties.find(key);
        if (it != properties.end()) {
            out += values.reference(context, it->second);
            i = close + 1;
            continue;
        }
        // An undefined name is no error: the placeholder stays in the text, brackets included, and
        // the shell gets it that way.
        Log(3) << "debug: Package::evaluateString: undefined property " << key << " in expression "
               << out + text.substr(i);
        // The search goes on from the "]".
        while (i < close) i = shell_copy_char(text, i, context, out);
    }
    return out;
}

// Puts the property values themselves into the text, so the result is fit for logs, display names
// and the working directory. Text meant for the shell goes through expandReferenced instead.
std::string evaluate(const Package* package, const std::string& text) {
    return package ? package->evaluateString(text) : text;
}

// Gives -1 when either clock reading failed, so a log line can't show a bogus duration.
long elapsedSince(std::time_t start) {
    const std::time_t end = std::time(nullptr);
    if (start == static_cast<std::time_t>(-1) || end == static_cast<std::time_t>(-1)) return -1;
    return static_cast<long>(end - start);
}

}  // namespace

Action::~Action() = default;

void BaseAction::parse(const TiXmlElement* element, const Package* package) {
    const tinybind::element e = elementOf(element);
    elementText_ = compactText(element);
    critical_ = tinybind::optionalAttribute(e, "critical") != "false";
    package_ = package;
    // Expanded once, here; a property that changes later does not alter the name. The program and
    // command line of an execute action are kept raw and expanded at each run.
    displayName_ = evaluate(package, tinybind::optionalAttribute(e, "displayname"));
}

ActionsSequence::~ActionsSequence() = default;

void ActionsSequence::parse(const TiXmlElement* element, const Package* package) {
    BaseAction::parse(element, package);
    sequence_ = tinybind::requiredAttribute(elementOf(element), "sequence");
    for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
        // createAction parses the child before returning it, so nested `actions` elements come
        // back here recursively and the whole tree is built, with one package throughout, when the
        // outermost parse returns.
        std::unique_ptr<Action> action = createAction(child, package);
        if (!action)
            throw error(error::C_INTERNAL, 1, 1, 3)
                << boost::format("Unable to parse 'action' element %s ") % child->ValueStr();
        children_.push_back(std::move(action));
    }
}

int ActionsSequence::run() {
    for (const auto& child : children_) {
        const BaseAction* base = dynamic_cast<const BaseAction*>(child.get());
        if (base && !base->getDisplayName().empty()) Log(0) << base->getDisplayName();
        // Stays -1 if the child raises, so the handlers below only log and the common failure path
        // does the rest.
        int result = -1;
        try {
            result = child->run();
        } catch (const error& e) {
            // A stop request ends the run rather than one action of it.
            if (e.canceled()) throw;
            Log(1) << "Error occured while performing action '" << "P10BaseAction" << "': " << e.message();
        } catch (const tinybind::err& e) {
            Log(1) << "Error occured while performing action '" << "P10BaseAction" << "': " << e.message;
        } catch (const std::exception& e) {
            Log(1) << "Error occured while performing action '" << "P10BaseAction" << "': " << e.what();
        } catch (...) {
            Log(1) << "Error occured while performing action '" << "P10BaseAction" << "': " << "unexpected error";
        }
        if (result != 0) {
            ReportErrorStream(2) << boost::format("Action '%s' failed with error %d(0x%08x)") %
                                        (base ? base->getElementText() : std::string()) % result %
                                        static_cast<unsigned>(result)
                                 << std::endl;
            // An action that is not a BaseAction has no flag to consult and counts as critical. A
            // nested sequence hands its failing child's result up, and its own flag then decides
            // whether this sequence goes on.
            if (!base || base->isCritical()) return result;
        }
    }
    // Also reached when non-critical children failed; their results survive only in the report.
    return 0;
}

void Action_Execute::parse(const TiXmlElement* element, const Package* package) {
    BaseAction::parse(element, package);
    const tinybind::element e = elementOf(element);
    program_ = tinybind::requiredAttribute(e, "program");
    commandLine_ = tinybind::requiredAttribute(e, "command-line");
    workingDir_ = tinybind::optionalAttribute(e, "working-dir");
    context_ = tinybind::optionalAttribute(e, "context");
    arch_ = tinybind::optionalAttribute(e, "arch");
}

std::string Action_Execute::expandedProgram() const { return evaluate(package_, program_); }

std::string Action_Execute::expandedArguments() const { return evaluate(package_, commandLine_); }

// Both expansions add to the same values object, so the caller must take the environment from it
// after this call. The program starts in the double-quoted context because the quotes are added
// here, outside its text.
std::string Action_Execute::commandLine(ShellValues& values) const {
    // The program stays one word however many blanks it holds.
    return "\"" + expandReferenced(package_, program_, SHELL_DOUBLE, values) + "\" " +
           expandReferenced(package_, commandLine_, SHELL_BARE, values);
}

int Action_Execute::run() {
    // These expanded copies serve the log and the failure report; the command that runs is built
    // separately by commandLine().
    const std::string arguments = expandedArguments();
    const std::string program = expandedProgram();
    const std::string workingDir = evaluate(package_, workingDir_);
    std::ostringstream desc;
    desc << "program='" << program_ << "', command-line='" << arguments << "', working-dir='" << workingDir
         << "', context='" << context_ << "', arch='" << arch_ << "'";

    const std::time_t start = std::time(nullptr);
    std::istringstream input;
    std::ostringstream output, errors;
    int status;
    {
        // Declared before exec in this block, so it is destroyed after it.
        ShellValues values;
        const std::string command = commandLine(values);
        Exec exec(command, &input, &output, &errors, workingDir, values.environment());
        exec.setKillOnCancel(true);
        status = exec.wait(false);
    }
    // Checked before the status is looked at, so a program killed by a cancel is not reported as a
    // failed one.
    Progress::checkStop();
    const long elapsed = elapsedSince(start);

    std::string shown = output.str();
    if (!errors.str().empty()) shown += "\nSTDERR:" + errors.str();
    Log(2) << "Package action: Execute, package: " << (package_ ? package_->getName() : "") << ", exec time: "
           << elapsed << " sec. desc: " << desc.str() << ", output='" << shown << "'";
    // The status is the raw wait status, not the exit code: a program that exits with 3 shows as
    // 768(0x00000300).
    if (status != 0)
        ReportErrorStream(0) << boost::format("%s %s failed with error %d(0x%08x). Output: %s") % program %
                                    arguments % status % static_cast<unsigned>(status) % shown
                             << std::endl;
    return status;
}

std::unique_ptr<Action> createAction(const TiXmlElement* element, const Package* package) {
    if (!element) throw tinybind::err(0, "no element pointer");
    // Stays empty for an unknown element name, and nothing is parsed then; the caller has to test
    // the result. If parse raises, the half-read action is freed on the way out.
    std::unique_ptr<Action> action;
    if (element->ValueStr() == "actions")
        action.reset(new ActionsSequence);
    else if (element->ValueStr() == "execute")
        action.reset(new Action_Execute);
    else
        return action;
    action->parse(element, package);
    return action;
}
