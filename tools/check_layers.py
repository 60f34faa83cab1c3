#!/usr/bin/env python3
"""Checks the include graph of src/ against the layer rules.

A file may include its own layer and the layers below it, never one above.
Operating-system headers are for src/platform/ only. A detail header (one
under src/<lib>/detail/ or named *_detail.h) stays inside its library.

Prints one line per violation (file:line: rule: include) and exits 1 when
there is any; exits 0 otherwise.
"""

import argparse
import re
import sys
from pathlib import Path

# Lowest first. generated (the translated functions) runs on the core and the
# machine; games (the view hooks) hang off the runtime's hook slots.
LAYERS = [
    "platform", "armv4t", "gba", "runtime", "selfheal", "generated", "games",
    "diagnostics", "host", "mods", "launcher",
]

# Files directly in src/ (the program entry) belong to no library and sit on top.
PROGRAM = "<program>"

# Quoted include roots that are not folders of src/: configure-time headers
# in the build tree.
BUILD_ROOTS = {"quenlo"}

# Headers of the operating system (POSIX, Linux, Windows, macOS). The C and
# C++ standard headers (<csignal>, <ctime>, <filesystem>, ...) and compiler
# intrinsics (<immintrin.h>) are not on it.
OS_HEADERS = {
    "unistd.h", "fcntl.h", "dlfcn.h", "pthread.h", "spawn.h", "sched.h",
    "poll.h", "dirent.h", "termios.h", "execinfo.h", "ucontext.h", "netdb.h",
    "syslog.h", "pwd.h", "grp.h", "glob.h", "fnmatch.h", "semaphore.h",
    "windows.h", "winsock2.h", "ws2tcpip.h", "io.h", "direct.h", "process.h",
    "psapi.h", "dbghelp.h", "shlobj.h", "shellapi.h", "tlhelp32.h",
}
OS_HEADER_DIRS = {"sys", "linux", "netinet", "arpa", "net", "mach", "libkern"}

SOURCE_SUFFIXES = {".h", ".hpp", ".inc", ".c", ".cc", ".cpp"}
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer_of(src, path):
    rel = path.relative_to(src)
    return rel.parts[0] if len(rel.parts) > 1 else PROGRAM


def is_detail(src, path):
    rel = path.relative_to(src)
    return path.name.endswith("_detail.h") or (len(rel.parts) > 2 and rel.parts[1] == "detail")


def is_os_header(name):
    name = name.lower()
    return name in OS_HEADERS or ("/" in name and name.split("/")[0] in OS_HEADER_DIRS)


def resolve(src, including, name):
    """The file under src/ that a quoted include names, searched the way the
    build does: beside the including file, from the src/ root, then in the
    library's own detail/ folder. A bare name that only another library's
    detail/ folder has resolves there. None when it is not in src/."""
    candidates = [including.parent / name, src / name]
    lib = layer_of(src, including)
    if lib != PROGRAM:
        candidates.append(src / lib / "detail" / name)
    for c in candidates:
        if c.is_file():
            return c.resolve()
    # Not visible from here; name the library whose detail header it is.
    for c in sorted(src.glob(f"*/detail/{name}")):
        return c.resolve()
    return None


def rank(layer):
    return len(LAYERS) if layer == PROGRAM else LAYERS.index(layer)


def check(src):
    src = src.resolve()
    problems = []
    files = sorted(p for p in src.rglob("*") if p.is_file() and p.suffix in SOURCE_SUFFIXES)
    includes = 0
    for path in files:
        rel = path.relative_to(src)
        owner = layer_of(src, path)
        if owner != PROGRAM and owner not in LAYERS:
            problems.append(f"src/{rel}:1: unknown layer '{owner}' (not one of {', '.join(LAYERS)})")
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        for number, line in enumerate(text.splitlines(), 1):
            m = INCLUDE_RE.match(line)
            if not m:
                continue
            includes += 1
            kind, name = m.groups()
            where = f"src/{rel}:{number}"
            shown = f"#include {kind}{name}{'>' if kind == '<' else chr(34)}"
            if kind == "<":
                if owner != "platform" and is_os_header(name):
                    problems.append(f"{where}: operating-system header outside src/platform: {shown}")
                continue
            target = resolve(src, path, name)
            if target is None:
                root = name.split("/")[0]
                if root not in BUILD_ROOTS:
                    problems.append(f"{where}: include not found in src/: {shown}")
                continue
            used = layer_of(src, target)
            if used not in LAYERS:
                problems.append(f"{where}: include from unknown layer '{used}': {shown}")
            elif rank(used) > rank(owner):
                problems.append(f"{where}: {owner} includes the higher layer {used}: {shown}")
            elif used != owner and is_detail(src, target):
                problems.append(f"{where}: detail header of {used} included from {owner}: {shown}")
    return files, includes, problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--src", type=Path, default=Path(__file__).resolve().parent.parent / "src",
                        help="source root to check (default: the src/ beside tools/)")
    parser.add_argument("--print-layers", action="store_true",
                        help="print the layer order (lowest first, ';'-separated) and exit")
    args = parser.parse_args()
    if args.print_layers:
        print(";".join(LAYERS), end="")
        return 0
    if not args.src.is_dir():
        print(f"check_layers: no such folder {args.src}", file=sys.stderr)
        return 2
    files, includes, problems = check(args.src)
    for p in problems:
        print(p)
    print(f"check_layers: {len(files)} files, {includes} includes, {len(problems)} violations")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
