// runWebServer: the server's argument list, the page registration table and
// the poll loop of the web server child. Every page's handler lives in the
// page's own file (web_ui/page_*.cpp) and runs the request gate first.
#include "web_ui/web_server.h"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <tinyxml.h>

#include "common/base/Log.h"
#include "httpd/httpd.h"
#include "web_ui/gate.h"
#include "web_ui/page_components.h"
#include "web_ui/page_entry.h"
#include "web_ui/page_examine.h"
#include "web_ui/page_icons.h"
#include "web_ui/page_params.h"
#include "web_ui/page_preferences.h"
#include "web_ui/page_progress.h"
#include "web_ui/page_releases.h"
#include "web_ui/page_summary.h"
#include "web_ui/replies.h"
#include "web_ui/sessions.h"
#include "web_ui/static_files.h"

namespace {

struct PageRegistration {
    const char* url;
    httpd_handler handler;
};

const PageRegistration pages[] = {
    {"/", handleRoot},
    {"/summary.html", handleSummary},
    {"/preferences.html", handlePreferences},
    {"/iup.html", handleIupPage},
    {"/installation_types.html", handleInstallationTypesPage},
    {"/select_components.html", handleSelectComponentsPage},
    {"/examine.html", handleExamine},
    {"/update_components.html", handleUpdateComponentsPage},
    {"/add_components.html", handleAddComponentsPage},
    {"/cp.html", handleComponentParams},
    {"/install_progress.html", handleInstallProgress},
    {"/percentage.html", handlePercentage},
    {"/clear.html", handleClear},
    {"/cancel.html", handleCancel},
    {"/log.html", handleLog},
    {"/get_enabled_product_icon", handleEnabledProductIcon},
    {"/get_disabled_product_icon", handleDisabledProductIcon},
};

// Collects every ended child without blocking (errno kept for the code the
// signal interrupted).
void reapChildren(int signal) {
    if (signal != SIGCHLD) return;
    int saved = errno;
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = saved;
}

}  // namespace

int runWebServer(int port, const std::string& certificate, const std::string& protocols,
                 const std::string& ciphers, volatile const char* stop) {
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = reapChildren;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGCHLD, &sa, nullptr);
    readWebSecret();
    readAdoptableSessionId();
    // The answers' texts keep their line breaks and blanks (examination
    // descriptions, console lines); blank text between elements is still
    // dropped.
    TiXmlBase::SetCondenseWhiteSpace(false);

    std::string portText = std::to_string(port);
    std::vector<const char*> args{"cadrelle", "-ports"};
    if (certificate.empty()) {
        args.push_back(portText.c_str());
    } else {
        portText += "s";
        args.push_back(portText.c_str());
        args.push_back("-ssl_cert");
        args.push_back(certificate.c_str());
        if (!protocols.empty()) {
            args.push_back("-ssl_protocols");
            args.push_back(protocols.c_str());
        }
        if (!ciphers.empty()) {
            args.push_back("-ssl_ciphers");
            args.push_back(ciphers.c_str());
        }
    }
    args.push_back(nullptr);
    server_ctx* ctx = httpd_init(static_cast<int>(args.size()) - 1, args.data());

    for (const PageRegistration& page : pages) httpd_register_uri(ctx, page.url, page.handler, nullptr);
    registerStaticFiles(ctx);
    Log(2) << "Web server listens on port " << portText;

    try {
        while (stop == nullptr || *stop == 0) httpd_poll(ctx, 1000);
    } catch (...) {
        httpd_fini(ctx);
        throw;
    }
    httpd_fini(ctx);
    return 0;
}
