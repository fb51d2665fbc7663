#!/usr/bin/env python3
"""Writes a C++ source that carries a file's bytes as an array.

usage: embed.py INPUT OUTPUT SYMBOL
"""
import sys


def main():
    src, dst, symbol = sys.argv[1:4]
    with open(src, "rb") as f:
        data = f.read()
    lines = []
    for i in range(0, len(data), 16):
        lines.append("    " + ", ".join("0x%02x" % b for b in data[i:i + 16]) + ",")
    out = [
        "// Generated from %s; do not edit." % src.rsplit("/", 1)[-1],
        "#include <cstddef>",
        "extern const unsigned char %s[];" % symbol,
        "extern const std::size_t %s_size;" % symbol,
        "const unsigned char %s[] = {" % symbol,
        *lines,
        "    0x00",
        "};",
        "const std::size_t %s_size = %d;" % (symbol, len(data)),
        "",
    ]
    text = "\n".join(out)
    try:
        with open(dst) as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(dst, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
