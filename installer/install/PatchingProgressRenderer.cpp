// Drawing of the patch line. A patch file's path goes into the format text
// as it stands, so a text that does not read as a format (a lone "%" in a
// path) is shown unfilled rather than failing the patch run.
#include "installer/install/PatchingProgressRenderer.h"

#include <boost/format.hpp>

#include "common/base/Log.h"
#include "common/base/Messages.h"

std::shared_ptr<PatchingProgressRenderer> PatchingProgressRenderer::create() {
    return std::shared_ptr<PatchingProgressRenderer>(new PatchingProgressRenderer);
}

void PatchingProgressRenderer::attach(const progress_ptr& value) {
    value_ = value;
    if (value_) value_->addObserver(shared_from_this());
    render();
}

void PatchingProgressRenderer::render() {
    if (!value_ || value_->getText().empty()) return;
    const unsigned long done = value_->getValue();
    const unsigned long total = value_->getMax();
    std::string line;
    try {
        line = (boost::format(value_->getText()) % done % total).str();
    } catch (const boost::io::format_error&) {
        line = value_->getText();
    }
    Log(0, Log::PROGRESS_LOGGED) << line;
    if (total != 0 && done == total) {
        Log(0, Log::PROGRESS_LOGGED) << msg(msgkey::mu_all_done);
        Log(0, Log::LINE);
    }
}
