// Test host of the web interface's replies: the built-in server with the
// static files and a few pages made by the template engine, with the server
// options given on its command line, until SIGTERM.
//
// usage: webui_host [-option value ...]
//   Every argument goes to httpd_init as it stands, after the program name
//   "cadrelle": webui_host -ports 8447s -ssl_cert /tmp/cert.pem.
//   "httpd_host: ready" on standard output (the line the server tests wait
//   for, as with the server's own test host) says the server listens. SIGTERM
//   ends the poll loop and frees the server, exit status 0.
//
// URLs:
//   the 49 static files        registerStaticFiles
//   /page?bytes=N              an HTML page whose body holds N bytes of
//                              escaped text ("<b>" and "a" in turn, so the
//                              page is larger than N), rendered straight
//                              into the reply: larger than the reply buffer
//                              it is written over several handler calls
//   /bench.html                the server benchmark's dynamic page: a small
//                              template with a few escaped values, sent
//                              with its Content-Length (and Connection:
//                              close, the end it has anyway)
//   /redirect                  replyRedirectWithCookie to /summary.html with
//                              the id "abcdefghijklmnopqrstuvwx"
//   /forbidden                 replyForbidden with the gate's text
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "httpd/httpd.h"
#include "tests/servers/host_frame.h"
#include "web_ui/replies.h"
#include "web_ui/static_files.h"
#include "web_ui/templates.h"

namespace {

long query_number(handler_arg* arg, const char* name) {
    const char* q = httpd_get_env(arg, "QUERY_STRING");
    char buf[32];
    if (q == nullptr || httpd_get_var(name, q, static_cast<int>(std::strlen(q)), buf, sizeof buf) < 0)
        return 0;
    return std::atol(buf);
}

const char page_template[] =
    "<!DOCTYPE html>\n<html>\n<head><title>{web_caption}</title></head>\n<body>\n{@big}\n</body>\n</html>\n";

void page(handler_arg* arg) {
    if (replyContinue(arg) || (arg->flags & ARG_CONNECTION_ERROR)) return;
    long bytes = query_number(arg, "bytes");
    std::string text;
    text.reserve(static_cast<size_t>(bytes));
    while (static_cast<long>(text.size()) < bytes) text += text.size() % 4 == 0 ? "<b>" : "a";
    TemplateVars vars;
    vars["big"] = escapeTemplateValue(text);
    replyHtmlHead(arg);
    send_html_chunk(arg, page_template, sizeof page_template - 1, vars);
    replyEnd(arg);
}

// The benchmark's page: what a page of the interface does per request,
// on a small scale (variables escaped, a section, catalog texts).
const char bench_template[] =
    "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\"/>\n<title>{web_caption}</title>\n"
    "<link rel=\"stylesheet\" type=\"text/css\" href=\"css/style.css?{@cd_version}\"/>\n</head>\n<body>\n"
    "<div class=\"page-container\">\n<h1>{web_short_intro}</h1>\n{@error_message}\n"
    "<table class=\"product_summary\">\n<caption>{@caption}</caption>\n<tbody>\n{@rows}</tbody>\n</table>\n"
    "{#show_note}<p class=\"note\">{@note}</p>{/show_note}\n</div>\n</body>\n</html>\n";

void bench(handler_arg* arg) {
    if (replyContinue(arg) || (arg->flags & ARG_CONNECTION_ERROR)) return;
    static const char* const products[][2] = {
        {"Orvik Panel <stable>", "18.1.2"}, {"LoomSite & Friends", "5.1"},
        {"Mail \"Gate\"", "3.0.4"},         {"DNS 'Relay'", "2.2"},
        {"Backup > Restore", "1.0.9"},
    };
    TemplateVars vars;
    setCommonTemplateVars(vars);
    vars["caption"] = escapeTemplateValue("Products & releases");
    std::string rows;
    for (const auto& p : products)
        rows +=
            "<tr><th>" + escapeTemplateValue(p[0]) + "</th><td>" + escapeTemplateValue(p[1]) + "</td></tr>\n";
    vars["rows"] = rows;
    vars["show_note"] = "yes";
    vars["note"] =
        escapeTemplateValue("Updates are available for 2 of 5 products.\nSee https://orvik.example/?a=1&b=2");
    renderMessages(vars, {PageWarning("Source https://mirror.example/orvik/ answered late.")}, "");

    // The body first, into a buffer of its own, for its length.
    std::vector<char> body(65536);
    handler_arg scratch;
    std::memset(&scratch, 0, sizeof scratch);
    scratch.connection = arg->connection;
    scratch.output.data = body.data();
    scratch.output.size = static_cast<int>(body.size());
    send_html_chunk(&scratch, bench_template, sizeof bench_template - 1, vars);
    if (scratch.state != nullptr) {  // the page outgrew its buffer: not this page
        scratch.flags = ARG_CONNECTION_ERROR;
        replyContinue(&scratch);
    }
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                       std::to_string(scratch.output.used) + "\r\nConnection: close\r\n\r\n";
    replyWrite(arg, head);
    replyWrite(arg, body.data(), static_cast<size_t>(scratch.output.used));
    replyEnd(arg);
}

void redirect(handler_arg* arg) {
    if (replyContinue(arg) || (arg->flags & ARG_CONNECTION_ERROR)) return;
    replyRedirectWithCookie(arg, "/summary.html", "abcdefghijklmnopqrstuvwx");
}

void forbidden(handler_arg* arg) {
    if (replyContinue(arg) || (arg->flags & ARG_CONNECTION_ERROR)) return;
    replyForbidden(arg, "You do not have permission to access this document");
}

}  // namespace

int main(int argc, char** argv) {
    server_ctx* ctx = hostframe::start(argc, argv);
    httpd_register_uri(ctx, "/page", page, nullptr);
    httpd_register_uri(ctx, "/bench.html", bench, nullptr);
    httpd_register_uri(ctx, "/redirect", redirect, nullptr);
    httpd_register_uri(ctx, "/forbidden", forbidden, nullptr);
    registerStaticFiles(ctx);

    std::printf("httpd_host: ready\n");
    std::fflush(stdout);
    while (!hostframe::stop_requested) httpd_poll(ctx, 1000);
    httpd_fini(ctx);
    return 0;
}
