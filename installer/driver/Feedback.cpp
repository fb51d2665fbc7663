#include "installer/driver/Feedback.h"

#include <fstream>
#include <iterator>

#include "common/base/StringUtils.h"
#include "common/system/fileops.h"
#include "installer/console/FeedbackChoice.h"
#include "installer/install/BuildLoader.h"

namespace feedback {

const char* const ENABLED_MARKER = "/var/tessaline/feedback-enabled";
const char* const DISABLED_MARKER = "/var/tessaline/feedback-disabled";
const char* const PRODUCT_FILE = "/var/tessaline/feedback-product";
const char* const GROUP_ID_FILE = "/var/tessaline/feedback-group-id";
const char* const DEFAULT_PRODUCT = "orvik";

namespace {

bool available = false;
bool unattendedRun = false;

// The build loader tells, when it commits, whether the catalog offers
// feedback; it sits below this layer and reaches the flag through its hook.
const bool pluggedIntoLoader = (BuildLoader::feedbackAvailability() = [](bool v) { available = v; }, true);

// The wizard asks for the choice when none is recorded; the console sits
// below this layer too.
const bool pluggedIntoWizard = (FeedbackChoice::store() = {isUndefined, setEnabled}, true);

void writeValue(const char* path, const std::string& value) {
    const std::string dir = fileops::dirname(path);
    if (!fileops::exists(dir)) fileops::create_directory(dir);
    // Through a temporary file and a rename: a crash never leaves a torn
    // value behind, and any failure is raised instead of passing silently.
    fileops::write_file_atomic(path, value, 0600);
}

}  // namespace

int state() {
    if (fileops::exists(DISABLED_MARKER)) return DISABLED;
    if (fileops::exists(ENABLED_MARKER)) return ENABLED;
    return UNDECIDED;
}

bool isEnabled() { return state() == ENABLED; }
bool isUndefined() { return state() == UNDECIDED; }

void setEnabled(bool enable) {
    const std::string dir = fileops::dirname(ENABLED_MARKER);
    if (!fileops::exists(dir)) fileops::create_directory(dir);
    if (enable) {
        fileops::remove(DISABLED_MARKER);
        fileops::create_file(ENABLED_MARKER);
    } else {
        fileops::create_file(DISABLED_MARKER);
        fileops::remove(ENABLED_MARKER);
    }
}

void setProduct(const std::string& product) { writeValue(PRODUCT_FILE, product); }
void setGroupId(const std::string& groupId) { writeValue(GROUP_ID_FILE, groupId); }

std::string getProduct() {
    std::ifstream in(PRODUCT_FILE, std::ios::binary);
    std::string content;
    if (in) content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    content = trim(content);
    return content.empty() ? DEFAULT_PRODUCT : content;
}

void setAvailable(bool value) { available = value; }
bool isAvailable() { return available; }
void setUnattendedRun() { unattendedRun = true; }

bool maySend() {
    if (!available) return false;
    switch (state()) {
        case ENABLED: return true;
        case UNDECIDED: return unattendedRun;
        default: return false;
    }
}

}  // namespace feedback
