#pragma once
// The web interface's static files: its images, style sheet and scripts,
// carried in the program (web_ui/data, embedded by gen_web_data.py).
struct server_ctx;
struct WebStaticFile;

// Registers the 49 file URLs with the server, each served whole with its
// type and length, to anyone: they pass no gate and set no cookie.
void registerStaticFiles(server_ctx* ctx);
// The carried file of that URL, or null.
const WebStaticFile* findStaticFile(const char* url);
