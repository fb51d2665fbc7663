#pragma once
// Package actions: named sequences of programs that a package's catalog
// element carries in its `actions` children. createAction turns an element
// into a tree of actions, ActionsSequence::run runs one.
//
// Ownership: an action refers to its package without owning it (packages
// live until the process ends); a sequence owns its children. A built
// sequence is usually kept on its package (Package::addActions), shared.
//
// Texts are expanded from the package's properties ("[NAME]"). Property
// values come from the catalog and from the extension utility, so where an
// expanded text goes to /bin/sh no value goes into it: the command gets a
// reference to an environment variable that carries the value. The catalog's
// own command text runs as written; the shell never reads a value as shell
// text.
#include <memory>
#include <string>
#include <vector>

class Package;
class ShellValues;
class TiXmlElement;

class Action {
public:
    virtual ~Action();
    virtual void parse(const TiXmlElement* element, const Package* package) = 0;
    // 0 for success.
    virtual int run() = 0;
};

// What every action kind has: a display name (expanded when read), the
// element as compact XML for failure lines, the package, the critical flag.
class BaseAction : public Action {
public:
    // Keeps the element's text and the package; critical unless `critical`
    // is exactly "false".
    void parse(const TiXmlElement* element, const Package* package) override;

    const std::string& getDisplayName() const { return displayName_; }
    const std::string& getElementText() const { return elementText_; }
    const Package* getPackage() const { return package_; }
    bool isCritical() const { return critical_; }

protected:
    std::string displayName_;
    std::string elementText_;
    const Package* package_ = nullptr;
    bool critical_ = true;
};

class ActionsSequence : public BaseAction {
public:
    ~ActionsSequence() override;

    // The `sequence` name (required) and one child action per child element,
    // in document order; a child that is neither `actions` nor `execute`
    // raises an internal-class error naming it.
    void parse(const TiXmlElement* element, const Package* package) override;
    // Runs the children in order; a failing critical child stops the
    // sequence with its result. A child that raises counts as a failure
    // with the result -1: nothing escapes.
    int run() override;

    std::string getSequence() const { return sequence_; }
    const std::vector<std::unique_ptr<Action>>& getChildren() const { return children_; }

private:
    std::vector<std::unique_ptr<Action>> children_;
    std::string sequence_;
};

class Action_Execute : public BaseAction {
public:
    // `program` and `command-line` are required; `working-dir`, `context`
    // and `arch` may be absent.
    void parse(const TiXmlElement* element, const Package* package) override;
    // Runs "<program>" <command line> through the shell in the working
    // directory (the installer's own when empty); returns the raw wait
    // status. A directory that cannot be entered raises.
    int run() override;

    // The shell line run() would run now, with the properties as they are:
    // each property a reference to a variable of values, which the line's
    // environment must carry.
    std::string commandLine(ShellValues& values) const;

    const std::string& getProgram() const { return program_; }
    const std::string& getArguments() const { return commandLine_; }
    const std::string& getWorkingDir() const { return workingDir_; }

private:
    std::string expandedProgram() const;
    std::string expandedArguments() const;

    std::string commandLine_;
    std::string program_;
    std::string workingDir_;
    std::string context_;
    std::string arch_;
};

// "actions" gives a sequence, "execute" a program run, any other name null;
// the new action has parsed the element. A null element raises the XML
// layer's "no element pointer".
std::unique_ptr<Action> createAction(const TiXmlElement* element, const Package* package);
