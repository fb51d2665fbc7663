// Stage actions that run a shell command.
#include "installer/catalog/BootstrapperExecCmd.h"

#include <ctime>
#include <sstream>

#include "common/base/Log.h"
#include "common/base/ShellQuoting.h"
#include "common/base/StringUtils.h"
#include "common/system/Exec.h"

namespace Bootstrapper {

Action_ExecCmd::Action_ExecCmd(const std::string& sequence, const std::string& stage, int sequenceOrder,
                               const std::string& operation, const std::string& parentName, bool critical,
                               const std::string& command, const std::string& arch)
    : Action(sequence, stage, sequenceOrder, operation, parentName, critical), command_(command), arch_(arch) {}

bool Action_ExecCmd::execute() const {
    std::ostringstream desc;
    // The description is put together before the run but logged only after it, along with the
    // output. The arch is just reported here; it does not decide whether the command runs.
    desc << "parent_name='" << getParentName() << "', sequence='" << getSequence() << "', stage='" << getStage()
         << "', sequence_order='" << getSequenceOrder() << "', operation='" << getOperation() << "', exec_cmd='"
         << command_ << "', m_arch='" << arch_ << "'";
    Log(3) << " Execute bootstrapper action: " << command_;
    const std::time_t start = std::time(nullptr);
    std::ostringstream output;
    std::ostringstream errors;
    // After replace() the command text holds references instead of the values, so the values are
    // logged separately, quoted, to make the run traceable.
    if (!values_.empty()) {
        Log log(3);
        log << " Values of the action, in its environment:";
        for (const std::string& v : values_.environment()) log << " " << c_quote(v);
    }
    // The leading :: is required: a plain execute would name this method and not the command
    // runner. If the runner throws, the finishing log line below is skipped.
    const int code = ::execute(command_, values_.environment(), true, false, &output, &errors);
    const std::time_t end = std::time(nullptr);
    // std::time returns -1 when the clock cannot be read, and the log then shows -1 instead of a
    // meaningless difference. Otherwise the figure is in whole seconds, so a short command can
    // show 0.
    const long elapsed = (start == static_cast<std::time_t>(-1) || end == static_cast<std::time_t>(-1))
                             ? -1
                             : static_cast<long>(end - start);
    Log(2) << "Bootstrapper has finished action (exec time: " << elapsed << " sec.): " << desc.str()
           << ", output: " << output.str();
    return code == 0;
}

// The copy takes the command along with values_; the two belong together, because the command may
// already refer to values put in by replace().
std::unique_ptr<Action> Action_ExecCmd::clone() const { return std::unique_ptr<Action>(new Action_ExecCmd(*this)); }

// Must be called before execute(), which passes on the command and values_ as they then stand.
// Repeated calls build on the already rewritten command and share the same values_.
void Action_ExecCmd::replace(const std::string& what, const std::string& value) {
    // The value reaches the shell through the environment: the command
    // gets a reference to it, fitted to the quotes around the placeholder.
    command_ = shell_substitute(command_, what, value, values_);
}

}  // namespace Bootstrapper
