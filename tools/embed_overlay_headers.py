#!/usr/bin/env python3
"""Writes the header that carries the overlay headers inside the program.

Usage: embed_overlay_headers.py OUT DEPFILE ROOT_HEADER INCLUDE_DIR...

Starting at ROOT_HEADER, every quoted #include is followed (looked up beside
the including file, then in each INCLUDE_DIR) and each file found is stored
under its path below the include folder that holds it, so the folder the
program writes them into reproduces the layout the includes expect."""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def fail(text):
    sys.stderr.write("embed_overlay_headers: %s\n" % text)
    sys.exit(1)


def main():
    if len(sys.argv) < 5:
        fail("usage: OUT DEPFILE ROOT_HEADER INCLUDE_DIR...")
    out, depfile, root = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
    roots = [os.path.abspath(d) for d in sys.argv[4:]]

    def stored_name(path):
        for base in roots:
            rel = os.path.relpath(path, base)
            if not rel.startswith(".."):
                return rel.replace(os.sep, "/")
        fail("%s lies outside the include folders" % path)

    found = {}
    pending = [root]
    while pending:
        path = pending.pop()
        if path in found:
            continue
        with open(path, "rb") as f:
            data = f.read()
        found[path] = data
        for name in INCLUDE.findall(data.decode("utf-8", "replace")):
            candidates = [os.path.join(os.path.dirname(path), name)] + [os.path.join(b, name) for b in roots]
            hit = next((os.path.normpath(c) for c in candidates if os.path.isfile(c)), None)
            if hit is None:
                fail("%s includes \"%s\", which is in none of the include folders" % (path, name))
            pending.append(hit)

    entries = sorted((stored_name(p), d) for p, d in found.items())
    names = [n for n, _ in entries]
    if len(set(names)) != len(names):
        fail("two headers share one name: %s" % names)

    def literal(data):
        pieces = []
        for line in data.split(b"\n"):
            text = "".join(
                chr(b) if 32 <= b < 127 and b not in (34, 92, 63) else "\\%03o" % b for b in line)
            pieces.append(text)
        # One literal per source line, each but the last ending its newline.
        rows = ['"%s\\n"' % p for p in pieces[:-1]]
        if pieces[-1]:
            rows.append('"%s"' % pieces[-1])
        return "\n        ".join(rows) if rows else '""'

    text = ["#pragma once",
            "// Generated: the headers overlays are compiled against, built into the",
            "// program so that nothing is read from the build tree at run time.",
            "#include <cstddef>",
            "",
            "namespace quenlo::build {",
            "",
            "struct OverlayHeader {",
            "    const char* name;  // '/'-separated, below the include folder",
            "    const char* text;",
            "    std::size_t size;",
            "};",
            "",
            "inline constexpr OverlayHeader kOverlayHeaders[] = {"]
    for name, data in entries:
        text.append('    {"%s",\n        %s,\n        %d},' % (name, literal(data), len(data)))
    text += ["};", "", "}  // namespace quenlo::build", ""]
    body = "\n".join(text)

    os.makedirs(os.path.dirname(out), exist_ok=True)
    # Rewritten only when the text changes, so an unrelated edit rebuilds nothing.
    try:
        with open(out) as f:
            same = f.read() == body
    except OSError:
        same = False
    if not same:
        with open(out, "w") as f:
            f.write(body)
    with open(depfile, "w") as f:
        f.write("%s: %s\n" % (out.replace(" ", "\\ "), " ".join(p.replace(" ", "\\ ") for p in sorted(found))))


main()
