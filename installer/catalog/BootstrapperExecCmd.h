#pragma once
// The one kind of stage action: a shell command line.
#include <vector>

#include "common/base/ShellQuoting.h"
#include "installer/catalog/BootstrapperAction.h"

namespace Bootstrapper {

class Action_ExecCmd : public Action {
public:
    Action_ExecCmd(const std::string& sequence, const std::string& stage, int sequenceOrder,
                   const std::string& operation, const std::string& parentName, bool critical,
                   const std::string& command, const std::string& arch);

    // Runs the command through the shell with its output on the console and
    // in the log; true for exit code 0.
    bool execute() const override;
    std::unique_ptr<Action> clone() const override;
    void replace(const std::string& what, const std::string& value) override;

    const std::string& getCommand() const { return command_; }
    const std::string& getArch() const { return arch_; }
    // The values replace() put in, as the command's environment.
    const std::vector<std::string>& getEnvironment() const { return values_.environment(); }

private:
    std::string command_;
    std::string arch_;
    ShellValues values_;
};

}  // namespace Bootstrapper
