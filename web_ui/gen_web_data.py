#!/usr/bin/env python3
"""Compiles the web interface's carried data (web_ui/data/) into C++: the
page templates, back to back in one array, and the static files in their
registration order.

usage: gen_web_data.py DATA_DIR MESSAGES_DIR PROTOTYPE_JS OUT_CPP OUT_H [NAME=VALUE ...]

- templates/*.html are the page templates; a file whose name starts with "_"
  is a fragment that templates take in with the directive {!#include NAME!}
  (a template comment, so the engine would skip one left in). {%name%}
  stands for a build setting given as NAME=VALUE (home_url, terms_url),
  put in HTML-escaped. Every {key} tag must name a key of the English
  message tables, and the sections of each template must nest and close;
  faults are reported with file and line.
- static_files.txt lists the static files; drawn images come from
  images.py, the style sheet from css/style.css.in with the colours of
  palette.txt put in for @name@.
"""
import html
import os
import re
import sys

# The drawings are imported from the source tree: leave no caches there.
sys.dont_write_bytecode = True

HERE = os.path.dirname(os.path.abspath(__file__))
TYPES = {"gif": "WEB_FILE_GIF", "png": "WEB_FILE_PNG", "css": "WEB_FILE_CSS", "js": "WEB_FILE_JS"}
INCLUDE_RE = re.compile(r"\{!#include ([A-Za-z0-9_.-]+)!\}")
SETTING_RE = re.compile(r"\{%([A-Za-z0-9_]*)%\}")
KEY_LINE_RE = re.compile(r'^([A-Za-z0-9_]+)[ \t]+"')
TAG_NAME_MAX = 128


class DataError(Exception):
    pass


def line_of(text, pos):
    return text.count("\n", 0, pos) + 1


def data_lines(path):
    """The words of each line of a list file that is not blank or a
    comment, with the file and line for messages."""
    with open(path) as f:
        for n, line in enumerate(f, 1):
            line = line.strip()
            if line and not line.startswith("#"):
                yield "%s:%d" % (path, n), line.split()


def read_palette(path):
    palette = {}
    for where, parts in data_lines(path):
        if len(parts) != 2 or not re.match(r"^#[0-9a-fA-F]{6}$", parts[1]):
            raise DataError("%s: expected a name and #rrggbb" % where)
        palette[parts[0]] = parts[1].lower()
    return palette


def english_keys(messages_dir):
    keys = set()
    english = os.path.join(messages_dir, "en_US")
    for name in sorted(os.listdir(english)):
        if name.endswith(".txt"):
            with open(os.path.join(english, name), encoding="utf-8") as f:
                for line in f:
                    m = KEY_LINE_RE.match(line)
                    if m:
                        keys.add(m.group(1))
    return keys


def tags(text):
    """The tags of a template as the engine reads them: (position, kind, name);
    kind is "" for a catalog key. Comments are skipped."""
    i = 0
    n = len(text)
    while i < n:
        if text[i] != "{":
            i += 1
            continue
        if i + 1 < n and text[i + 1] == "!":
            end = text.find("!}", i + 2)
            i = n if end < 0 else end + 2
            continue
        kind = text[i + 1] if i + 1 < n and text[i + 1] in "#^/@" else ""
        start = i + 1 + len(kind)
        j = start
        while j < n and j - start <= TAG_NAME_MAX and text[j] != "}" and not text[j].isspace():
            j += 1
        if j < n and text[j] == "}" and 0 < j - start <= TAG_NAME_MAX:
            yield i, kind, text[start:j]
            i = j + 1
        else:
            i += 1


def check_keys(path, text, keys):
    for pos, kind, name in tags(text):
        if kind == "" and name not in keys:
            raise DataError("%s:%d: {%s} names no key of the English message tables" % (path, line_of(text, pos), name))


def check_sections(name, text):
    stack = []
    for pos, kind, tag in tags(text):
        if kind in ("#", "^"):
            stack.append((tag, pos))
        elif kind == "/":
            if not stack or stack[-1][0] != tag:
                raise DataError("template %s, line %d: {/%s} closes %s" % (
                    name, line_of(text, pos), tag, "{#%s}" % stack[-1][0] if stack else "no section"))
            stack.pop()
    if stack:
        raise DataError("template %s, line %d: {#%s} is never closed" % (name, line_of(text, stack[-1][1]),
                                                                        stack[-1][0]))


def expand(path, settings, keys, seen=()):
    """A template file with its fragments taken in and its settings put in."""
    name = os.path.basename(path)
    if name in seen:
        raise DataError("%s: includes itself through %s" % (path, " -> ".join(seen)))
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for m in SETTING_RE.finditer(text):
        if m.group(1) not in settings:
            raise DataError("%s:%d: {%%%s%%} is no build setting" % (path, line_of(text, m.start()), m.group(1)))
    text = SETTING_RE.sub(lambda m: html.escape(settings[m.group(1)], quote=True), text)
    check_keys(path, text, keys)
    out = []
    last = 0
    for m in INCLUDE_RE.finditer(text):
        out.append(text[last:m.start()])
        fragment = os.path.join(os.path.dirname(path), m.group(1))
        if not os.path.exists(fragment):
            raise DataError("%s:%d: no fragment %s" % (path, line_of(text, m.start()), m.group(1)))
        included = expand(fragment, settings, keys, seen + (name,))
        # A fragment's last line end is the directive's own.
        out.append(included[:-1] if included.endswith("\n") else included)
        last = m.end()
    out.append(text[last:])
    return "".join(out)


def style_sheet(path, palette):
    with open(path, encoding="utf-8") as f:
        text = f.read()

    def colour(m):
        if m.group(1) not in palette:
            raise DataError("%s:%d: @%s@ is no colour of the palette" % (path, line_of(text, m.start()), m.group(1)))
        return palette[m.group(1)]
    return re.sub(r"@([A-Za-z0-9_]+)@", colour, text).encode("utf-8")


def static_files(data_dir, palette, prototype):
    sys.path.insert(0, HERE)
    sys.path.insert(0, data_dir)
    import images  # noqa: E402
    from make_images import parse_color  # noqa: E402
    drawn = images.draw_all({k: parse_color(v) for k, v in palette.items()})
    used = set()
    files = []
    manifest = os.path.join(data_dir, "static_files.txt")
    for where, parts in data_lines(manifest):
        if len(parts) != 3 or parts[1] not in TYPES or not parts[0].startswith("/"):
            raise DataError("%s: expected URL, type (%s) and source" % (where, ", ".join(TYPES)))
        url, kind, source = parts
        if source == "drawn":
            if url[1:] not in drawn:
                raise DataError("%s: images.py draws no %s" % (where, url[1:]))
            data = drawn[url[1:]]
            used.add(url[1:])
        elif source == "prototype":
            with open(prototype, "rb") as p:
                data = p.read()
        elif source.endswith(".in"):
            data = style_sheet(os.path.join(data_dir, source), palette)
        else:
            with open(os.path.join(data_dir, source), "rb") as p:
                data = p.read()
        files.append((url, kind, data))
    unused = sorted(set(drawn) - used)
    if unused:
        raise DataError("%s: images.py draws images no URL serves: %s" % (manifest, ", ".join(unused)))
    return files


def c_bytes(data, indent="    "):
    lines = []
    for i in range(0, len(data), 20):
        lines.append(indent + ",".join(str(b) for b in data[i:i + 20]) + ",")
    return "\n".join(lines)


def c_string(data, width=100):
    """Bytes as C string literals, one a line: printable ASCII as it is,
    everything else as a three-digit octal escape."""
    lines = []
    cur = ""
    for b in data:
        ch = chr(b)
        if ch in '\\"?' or not (32 <= b < 127):
            piece = "\\%03o" % b if ch not in '\\"?' else "\\" + ch
        else:
            piece = ch
        cur += piece
        if len(cur) >= width or b == 10:
            lines.append('    "%s"' % cur)
            cur = ""
    if cur or not lines:
        lines.append('    "%s"' % cur)
    return "\n".join(lines)


def identifier(name):
    ident = re.sub(r"[^A-Za-z0-9_]", "_", name)
    if not re.match(r"^[A-Za-z_]", ident):
        raise DataError("template name %s makes no identifier" % name)
    return ident


def write_if_changed(path, text):
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except OSError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".tmp", "w") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


def main(argv):
    if len(argv) < 6:
        raise SystemExit(__doc__)
    data_dir, messages_dir, prototype, out_cpp, out_h = argv[1:6]
    settings = {}
    for item in argv[6:]:
        name, _, value = item.partition("=")
        if "\n" in value or "\r" in value:
            raise DataError("the setting %s holds a line end" % name)
        settings[name] = value
    keys = english_keys(messages_dir)
    palette = read_palette(os.path.join(data_dir, "palette.txt"))

    template_dir = os.path.join(data_dir, "templates")
    templates = []
    for name in sorted(os.listdir(template_dir)):
        if not name.endswith(".html"):
            continue
        path = os.path.join(template_dir, name)
        if name.startswith("_"):
            expand(path, settings, keys)  # checked even when nothing takes it in
            continue
        text = expand(path, settings, keys)
        check_sections(name, text)
        templates.append((identifier(name[:-5]), text.encode("utf-8")))
    files = static_files(data_dir, palette, prototype)

    h = [
        "#pragma once",
        "// Generated by web_ui/gen_web_data.py from web_ui/data; do not edit.",
        "// The page templates (webtmpl::NAME for templates/NAME.html) and the",
        "// static files in their registration order.",
        "#include <cstddef>",
        "",
        "// A template's bytes; templates lie back to back, with no NUL after each.",
        "struct WebTemplate {",
        "    const char* data;",
        "    size_t size;",
        "    const char* name;",
        "};",
        "",
        "namespace webtmpl {",
    ]
    h += ["extern const WebTemplate %s;" % ident for ident, _ in templates]
    h += [
        "}  // namespace webtmpl",
        "",
        "enum WebFileType { WEB_FILE_GIF, WEB_FILE_PNG, WEB_FILE_CSS, WEB_FILE_JS };",
        "",
        "struct WebStaticFile {",
        "    const char* url;",
        "    WebFileType type;",
        "    const unsigned char* data;",
        "    size_t size;",
        "};",
        "",
        "extern const WebStaticFile web_static_files[];",
        "extern const size_t web_static_files_count;",
        "",
    ]

    cpp = ["// Generated by web_ui/gen_web_data.py from web_ui/data; do not edit.",
           '#include "web_ui/web_data.h"', "", "namespace {", ""]
    blob = b"".join(data for _, data in templates)
    cpp += ["const char template_bytes[] =", c_string(blob) + ";", ""]
    for i, (_, _, data) in enumerate(files):
        cpp += ["const unsigned char file_%d[] = {" % i, c_bytes(data), "};", ""]
    cpp += ["}  // namespace", "", "namespace webtmpl {"]
    offset = 0
    for ident, data in templates:
        cpp.append('const WebTemplate %s = {template_bytes + %d, %d, "%s"};' % (ident, offset, len(data), ident))
        offset += len(data)
    cpp += ["}  // namespace webtmpl", "", "const WebStaticFile web_static_files[] = {"]
    for i, (url, kind, data) in enumerate(files):
        cpp.append('    {"%s", %s, file_%d, %d},' % (url, TYPES[kind], i, len(data)))
    cpp += ["};", "const size_t web_static_files_count = %d;" % len(files), ""]

    write_if_changed(out_h, "\n".join(h))
    write_if_changed(out_cpp, "\n".join(cpp))


if __name__ == "__main__":
    try:
        main(sys.argv)
    except DataError as e:
        sys.stderr.write("gen_web_data.py: %s\n" % e)
        sys.exit(1)
