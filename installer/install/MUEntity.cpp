// The patch items: the shell item, the list of patched files with their
// relabel, and what both kinds share. The file item's work is in
// MUEntityFile.cpp.
#include "installer/install/MUEntity.h"

#include <sstream>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/StringUtils.h"
#include "common/system/Exec.h"
#include "common/system/fileops.h"

MUEntity::MUEntity(const progress_ptr& patchProgress_) : status(MU_NEW), patchProgress(patchProgress_) {}

MUEntity::~MUEntity() = default;

std::string MUEntity::progressText(const std::string& what, const std::string& subject) {
    std::string escaped;
    escaped.reserve(subject.size());
    for (char c : subject) {
        escaped += c;
        if (c == '%') escaped += '%';
    }
    return what + msg(msgkey::mu_total_progress) + escaped;
}

MUEntityCmd::MUEntityCmd(const progress_ptr& patchProgress_, const std::string& cmd_)
    : MUEntity(patchProgress_), cmd(cmd_) {}

void MUEntityCmd::check() {
    patchProgress->extend();
    status = MU_CHECKED;
}

void MUEntityCmd::prepare() { status = MU_PREPARED; }

void MUEntityCmd::apply() {
    patchProgress->advance(progressText(msg(msgkey::mu_executing), cmd));
    std::istringstream input;
    std::ostringstream output, errors;
    {
        Exec command(cmd, &input, &output, &errors);
        command.wait(false);
    }
    // The exit status says nothing reliable for these commands; what they
    // complain about on standard error is what counts as a failure.
    status = errors.str().empty() ? MU_APPLIED : MU_FAILED;
    Log(3) << output.str() << errors.str();
}

std::vector<std::string>& patchedFiles() {
    static std::vector<std::string> files;
    return files;
}

void restoreSELinuxContext(const std::vector<std::string>& tools) {
    std::vector<std::string>& files = patchedFiles();
    if (files.empty()) return;
    std::string tool;
    for (const std::string& t : tools)
        if (fileops::exists(t)) {
            tool = t;
            break;
        }
    if (!tool.empty()) {
        Log(2) << "Restoring SELinux security context for patched files";
        std::string list;
        for (const std::string& f : files) list += f + "\n";
        files.clear();
        std::istringstream input(list);
        std::ostringstream output, errors;
        Exec command(shell_quote(tool) + " -i -f -", &input, &output, &errors);
        command.wait(false);
        Log(3) << output.str() << errors.str();
    }
    files.clear();
}
