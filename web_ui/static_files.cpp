// The static files' handler: each registration carries its entry of the
// generated table, so one handler serves them all.
#include "web_ui/static_files.h"

#include <cstring>

#include "httpd/httpd.h"
#include "web_ui/replies.h"
#include "web_ui/web_data.h"

namespace {

// Serves embedded files through one handler, which learns from the table entry in user_data which
// file to send and picks the reply form by its type. A file larger than the reply buffer takes
// several calls, so replyContinue comes first and keeps a later call from starting the file again.
void serveStaticFile(handler_arg* arg) {
    if (replyContinue(arg) || (arg->flags & ARG_CONNECTION_ERROR)) return;
    const WebStaticFile* file = static_cast<const WebStaticFile*>(arg->user_data);
    switch (file->type) {
        case WEB_FILE_GIF: replyGif(arg, file->data, file->size); break;
        case WEB_FILE_PNG: replyPng(arg, file->data, file->size); break;
        case WEB_FILE_CSS: replyCss(arg, file->data, file->size); break;
        case WEB_FILE_JS: replyJavaScript(arg, file->data, file->size); break;
    }
}

}  // namespace

void registerStaticFiles(server_ctx* ctx) {
    // The handler gets a pointer into the table itself, not a copy; the const_cast only suits the
    // parameter's type, as serveStaticFile reads the entry as const.
    for (size_t i = 0; i < web_static_files_count; ++i)
        httpd_register_uri(ctx, web_static_files[i].url, serveStaticFile,
                           const_cast<WebStaticFile*>(&web_static_files[i]));
}

const WebStaticFile* findStaticFile(const char* url) {
    for (size_t i = 0; i < web_static_files_count; ++i)
        if (std::strcmp(web_static_files[i].url, url) == 0) return &web_static_files[i];
    return nullptr;
}
