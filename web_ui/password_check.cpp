// The PAM password check of the login page (see password_check.h). The
// conversation answers the echo-off prompt with the password and nothing
// else: a module that asks a visible question gets no answer, which makes
// the authentication fail.
#include "web_ui/password_check.h"

#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/base/Log.h"
#include "common/base/error.h"
#include "common/system/fileops.h"

namespace {

int pamConversation(int count, const struct pam_message** messages, struct pam_response** responses,
                    void* data) {
    const char* password = static_cast<const char*>(data);
    *responses = nullptr;
    if (count <= 0) return PAM_CONV_ERR;
    auto* out = static_cast<struct pam_response*>(std::calloc(static_cast<size_t>(count), sizeof **responses));
    if (out == nullptr) {
        Log(0) << "ERROR: PAM memory allocation error";
        return PAM_CONV_ERR;
    }
    for (int i = 0; i < count; ++i) {
        switch (messages[i]->msg_style) {
            case PAM_PROMPT_ECHO_OFF:
                if (password != nullptr) out[i].resp = strdup(password);
                break;
            case PAM_PROMPT_ECHO_ON:
            case PAM_BINARY_PROMPT:
                break;
            case PAM_ERROR_MSG:
                Log(0) << "ERROR: PAM Error: " << messages[i]->msg;
                break;
            case PAM_TEXT_INFO:
                Log(0) << "Notice: PAM Message: " << messages[i]->msg;
                break;
            default:
                for (int j = 0; j < i; ++j) {
                    if (out[j].resp != nullptr) {
                        std::memset(out[j].resp, 0, std::strlen(out[j].resp));
                        std::free(out[j].resp);
                    }
                }
                std::free(out);
                return PAM_CONV_ERR;
        }
    }
    *responses = out;
    return PAM_SUCCESS;
}

// Ends the PAM transaction on every way out of the check.
class PamHandle {
public:
    PamHandle(const std::string& service, const char* login, struct pam_conv* conv) {
        status_ = pam_start(service.c_str(), login, conv, &handle_);
        if (status_ != PAM_SUCCESS) {
            const char* why = pam_strerror(handle_, status_);
            int status = status_;
            if (handle_ != nullptr) pam_end(handle_, status_);
            handle_ = nullptr;
            throw error(4, 1, 1, 3) << "unable to start PAM facility " << service << ": " << status << " - "
                                    << (why != nullptr ? why : "");
        }
    }
    ~PamHandle() noexcept(false) {
        if (handle_ == nullptr) return;
        int rc = pam_end(handle_, status_);
        if (rc == PAM_SUCCESS) return;
        if (rc == PAM_SYSTEM_ERR) {
            Log(0) << "ERROR: pam_end() return error";
            return;
        }
        if (std::uncaught_exceptions() == 0) throw CD_INTERNAL_ERROR();
    }
    PamHandle(const PamHandle&) = delete;
    PamHandle& operator=(const PamHandle&) = delete;

    pam_handle_t* get() const { return handle_; }
    void setStatus(int status) { status_ = status; }

private:
    pam_handle_t* handle_ = nullptr;
    int status_ = PAM_SUCCESS;
};

}  // namespace

std::string processUserName() {
    uid_t uid = getuid();
    struct passwd pw;
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr)
        throw error(4, 1, 1, 3) << "Can't get user info for pid=" << uid;
    return found->pw_name;
}

bool isProcessUser(const char* login) {
    return login != nullptr && processUserName() == login;
}

std::string pamServiceName() {
    if (fileops::exists(std::string("/etc/pam.d/system-auth"))) return "system-auth";
    if (fileops::exists(std::string("/etc/pam.d/common-auth"))) return "common-auth";
    return "other";
}

bool checkPassword(const char* login, const char* password) {
    const std::string service = pamServiceName();
    struct pam_conv conv = {pamConversation, const_cast<char*>(password)};
    PamHandle pam(service, login, &conv);
    int status = pam_authenticate(pam.get(), PAM_DISALLOW_NULL_AUTHTOK);
    const char* step = "pam_authenticate";
    if (status == PAM_SUCCESS) {
        status = pam_acct_mgmt(pam.get(), PAM_DISALLOW_NULL_AUTHTOK);
        step = "pam_acct_mgmt";
    }
    pam.setStatus(status);
    if (status != PAM_SUCCESS) {
        const char* why = pam_strerror(pam.get(), status);
        Log(2) << "DEBUG: " << step << " failed. facility=" << service << ": " << status << " - "
               << (why != nullptr ? why : "");
        return false;
    }
    return true;
}
