#!/usr/bin/env python3
"""Turns the message tables under messages/<locale>/<table>.txt into C++.

Table syntax, one entry per key:

    # a comment
    key "text with C escapes: \\n \\t \\\\ \\" "
        "a continuation line, joined to the text above"

Keys are letters, digits and '_'. Texts are double-quoted; the escapes are
\\n, \\t, \\r, \\\\ and \\". Anything else is an error reported with file and
line, as is a key given twice or an English key that stands in two tables,
or a translated key that the English tables do not know.
"""
import os
import re
import sys

TABLES = ("console", "web", "errors")  # filled in this order
ENGLISH = "en_US"
LOCALES = [ENGLISH, "ar", "ca_ES", "cs_CZ", "da_DK", "de_DE", "el_GR", "es_ES",
           "fi_FI", "fr_FR", "he_IL", "hu_HU", "id_ID", "it_IT", "ja_JP",
           "ko_KR", "ms_MY", "nb_NO", "nl_NL", "pl_PL", "pt_BR", "pt_PT",
           "ro_RO", "ru_RU", "sv_SE", "th_TH", "tl_PH", "tr_TR", "uk_UA",
           "vi_VN", "zh_CN", "zh_TW"]

KEY_RE = re.compile(r'^([A-Za-z0-9_]+)[ \t]+(".*)$')
CONT_RE = re.compile(r'^[ \t]+(".*)$')
ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", '"': '"'}

# Keys the program looks up although no table holds them: the lookup then
# yields the key with "_(non_localized)", which is what these places show.
LOOKED_UP_WITHOUT_TEXT = (
    "err_start_remote_monitor_server",  # the status server's start failure
)


class TableError(Exception):
    pass


def parse_quoted(s, where):
    """Parses one double-quoted literal that must fill the rest of the line."""
    if not s.startswith('"'):
        raise TableError(f"{where}: expected a double-quoted text")
    out = []
    i = 1
    while i < len(s):
        c = s[i]
        if c == "\\":
            if i + 1 >= len(s) or s[i + 1] not in ESCAPES:
                raise TableError(f"{where}: unknown escape sequence")
            out.append(ESCAPES[s[i + 1]])
            i += 2
            continue
        if c == '"':
            if s[i + 1:].strip():
                raise TableError(f"{where}: text after the closing quote")
            return "".join(out)
        out.append(c)
        i += 1
    raise TableError(f"{where}: missing closing quote")


def read_table(path):
    entries = []  # [key, text, line]
    seen = {}
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    current = None
    for n, raw in enumerate(lines, 1):
        where = f"{path}:{n}"
        line = raw.rstrip("\r")
        if not line.strip():
            current = None  # a continuation never follows an empty line
            continue
        if line.lstrip().startswith("#"):
            continue
        m = KEY_RE.match(line)
        if m:
            key = m.group(1)
            if key in seen:
                raise TableError(f"{where}: duplicate key '{key}' (first at line {seen[key]})")
            seen[key] = n
            current = [key, parse_quoted(m.group(2).rstrip(), where), n]
            entries.append(current)
            continue
        m = CONT_RE.match(line)
        if m and current is not None:
            current[1] += parse_quoted(m.group(1).rstrip(), where)
            continue
        raise TableError(f"{where}: malformed line")
    return entries


def c_literal(text):
    out = ['"']
    for b in text.encode("utf-8"):
        ch = chr(b)
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\t":
            out.append("\\t")
        elif b < 0x20 or b == 0x7F:
            out.append("\\%03o" % b)
        elif ch == "?":
            out.append("\\?")  # no trigraphs
        else:
            out.append(ch) if b < 0x80 else out.append("\\%03o" % b)
    out.append('"')
    return "".join(out)


def load_all(root):
    data = {}
    for loc in LOCALES:
        d = os.path.join(root, loc)
        data[loc] = {}
        for t in TABLES:
            p = os.path.join(d, t + ".txt")
            data[loc][t] = read_table(p) if os.path.exists(p) else []
    # English keys are disjoint across tables; translations know only them.
    owner = {}
    for t in TABLES:
        for k, _, n in data[ENGLISH][t]:
            if k in owner:
                raise TableError(f"{os.path.join(root, ENGLISH, t + '.txt')}:{n}: key '{k}' "
                                 f"is already in the {owner[k]} table")
            owner[k] = t
    for loc in LOCALES[1:]:
        for t in TABLES:
            for k, _, n in data[loc][t]:
                if owner.get(k) != t:
                    raise TableError(f"{os.path.join(root, loc, t + '.txt')}:{n}: key '{k}' "
                                     f"is not a key of the English {t} table")
    return data


def generate(data):
    out = ["// Generated from messages/*/*.txt by gen_messages.py. Do not edit.",
           '#include "common/base/MessageTables.h"', "", "namespace msgdata {"]
    for loc in LOCALES:
        for t in TABLES:
            rows = data[loc][t]
            out.append(f"static const Pair {loc}_{t}[] = {{")
            for k, text, _ in rows:
                out.append(f"  {{{c_literal(k)}, {c_literal(text)}}},")
            out.append("  {nullptr, nullptr}};")
    out.append("const LocaleTables locales[] = {")
    for loc in LOCALES:
        parts = ", ".join(f"{{{loc}_{t}, {len(data[loc][t])}}}" for t in TABLES)
        out.append(f'  {{"{loc}", {parts}}},')
    out.append("};")
    out.append(f"const unsigned locale_count = {len(LOCALES)};")
    out.append("}  // namespace msgdata")
    return "\n".join(out) + "\n"


def generate_keys(data):
    """The declared keys: one constant per English key, so that a misspelt
    key in the code fails to compile."""
    keys = sorted({k for t in TABLES for k, _, _ in data[ENGLISH][t]} | set(LOOKED_UP_WITHOUT_TEXT))
    out = ["// Generated from messages/en_US/*.txt by gen_messages.py. Do not edit.",
           "#pragma once", '#include "common/base/MessageKey.h"', "", "namespace msgkey {"]
    for k in keys:
        out.append(f'inline constexpr MessageKey {k}{{"{k}"}};')
    out.append("}  // namespace msgkey")
    return "\n".join(out) + "\n"


def write_if_changed(path, text):
    """Leaves an unchanged file alone so that what includes it is not rebuilt."""
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv):
    if len(argv) not in (3, 4):
        print("usage: gen_messages.py MESSAGES_DIR OUTPUT.cpp [KEYS.h]", file=sys.stderr)
        return 2
    try:
        data = load_all(argv[1])
        code = generate(data)
        keys = generate_keys(data) if len(argv) == 4 else None
    except (TableError, UnicodeDecodeError, OSError) as e:
        print(f"gen_messages: error: {e}", file=sys.stderr)
        return 1
    write_if_changed(argv[2], code)
    if keys is not None:
        write_if_changed(argv[3], keys)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
