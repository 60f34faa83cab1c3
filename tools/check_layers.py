#!/usr/bin/env python3
"""Checks the include graph of src/ against the layer rules.

A file may include its own layer and the layers below it, never one above.
Operating-system headers are for src/platform/ only. A detail header (one
under src/<lib>/detail/ or named *_detail.h) stays inside its library. The
sub-folders of the libraries named in ACYCLIC_FOLDERS include each other in
one direction only: a cycle among them is reported with its folders. SDL
and Dear ImGui headers are for the front ends only (TOOLKIT_FOLDERS).

Prints one line per violation (file:line: rule: include; a folder cycle as
src/<lib>: the cycle and the include of each step) and exits 1 when there is
any; exits 0 otherwise.
"""

import argparse
import re
import sys
from pathlib import Path

# Lowest first. generated (the translated functions) runs on the core and the
# machine; games (the view hooks) hang off the runtime's hook slots; app (the
# program composed from the game's options, the launcher and the session)
# sits above every other library.
LAYERS = [
    "platform", "armv4t", "gba", "runtime", "selfheal", "generated", "games",
    "diagnostics", "host", "mods", "launcher", "app",
]

# Libraries whose sub-folders must form no include cycle, so that each folder
# can be read, tested and split on the folders below it.
ACYCLIC_FOLDERS = {"host"}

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


# SDL and Dear ImGui (with its back ends) belong to the front ends: the
# window and its menu, overlay and GPU renderer, and the launcher. Everything
# else, the session above all, sees none of them, not even through a header.
TOOLKIT_FOLDERS = ("host/window", "host/menu", "host/gpu", "launcher")
TOOLKIT_FREE_FOLDERS = ("host/session",)
TOOLKIT_HEADER_RE = re.compile(r"^(SDL[^/]*\.h|SDL2/.*|imgui[^/]*\.h|imgui/.*|backends/imgui.*)$", re.IGNORECASE)


def in_folders(rel, folders):
    text = rel.as_posix()
    return any(text == f or text.startswith(f + "/") for f in folders)


def check_toolkit_headers(src, files):
    """SDL/ImGui includes outside TOOLKIT_FOLDERS, and any file of a lower
    layer or of TOOLKIT_FREE_FOLDERS that reaches one through its quoted
    includes (the first header on the way is named)."""
    problems = []
    direct = {}   # file -> (line, shown) of its first toolkit include
    quoted = {}   # file -> [(line, target)]
    for path in files:
        text = path.read_text(encoding="utf-8", errors="replace")
        for number, line in enumerate(text.splitlines(), 1):
            m = INCLUDE_RE.match(line)
            if not m:
                continue
            kind, name = m.groups()
            if TOOLKIT_HEADER_RE.match(name):
                direct.setdefault(path, (number, f"#include {kind}{name}{'>' if kind == '<' else chr(34)}"))
            elif kind == '"':
                target = resolve(src, path, name)
                if target is not None:
                    quoted.setdefault(path, []).append((number, target))

    reach = {}  # file -> shown toolkit include it reaches, or None

    def reaches(path, visiting):
        if path in reach:
            return reach[path]
        if path in direct:
            reach[path] = direct[path][1]
            return reach[path]
        found = None
        visiting.add(path)
        for _, target in quoted.get(path, []):
            if target not in visiting and reaches(target, visiting):
                found = reach[target]
                break
        visiting.discard(path)
        reach[path] = found
        return found

    host = rank("host")
    for path in files:
        rel = path.relative_to(src)
        lib = layer_of(src, path)
        if path in direct and not in_folders(rel.parent, TOOLKIT_FOLDERS):
            number, shown = direct[path]
            problems.append(f"src/{rel}:{number}: SDL/ImGui header outside {', '.join(TOOLKIT_FOLDERS)}: {shown}")
            continue
        free = in_folders(rel.parent, TOOLKIT_FREE_FOLDERS) or (lib in LAYERS and rank(lib) < host)
        if not free:
            continue
        for number, target in quoted.get(path, []):
            shown = reaches(target, {path})
            if shown:
                via = target.relative_to(src).as_posix()
                where = rel.parent.as_posix() if lib == "host" else lib
                problems.append(f"src/{rel}:{number}: SDL/ImGui header reached from {where} through {via}: {shown}")
                break
    return problems


def rank(layer):
    return len(LAYERS) if layer == PROGRAM else LAYERS.index(layer)


def folder_of(src, path):
    """The sub-folder of its library a file lies in; None for a file directly
    in the library's folder."""
    rel = path.relative_to(src)
    return rel.parts[1] if len(rel.parts) > 2 else None


def folder_cycles(edges):
    """The groups of more than one folder that reach each other in
    {folder: {folder it includes: first include}}: for each (by its first
    folder's name) one shortest cycle as a closed path (its first folder
    repeated at the end) and all the group's folders."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []

    def visit(a):
        index[a] = low[a] = len(index)
        stack.append(a)
        on_stack.add(a)
        for b in sorted(edges.get(a, {})):
            if b not in index:
                visit(b)
                low[a] = min(low[a], low[b])
            elif b in on_stack:
                low[a] = min(low[a], index[b])
        if low[a] == index[a]:
            group = set()
            while True:
                b = stack.pop()
                on_stack.discard(b)
                group.add(b)
                if b == a:
                    break
            if len(group) > 1:
                groups.append(group)

    for a in sorted(edges):
        if a not in index:
            visit(a)
    cycles = []
    for group in sorted(groups, key=min):
        # The shortest cycle inside the group (first by name among equals),
        # found breadth first from each of its folders.
        best = None
        for start in sorted(group):
            came = {start: None}
            queue, end = [start], None
            while queue and end is None:
                a = queue.pop(0)
                for b in sorted(edges.get(a, {})):
                    if b == start:
                        end = a
                        break
                    if b in group and b not in came:
                        came[b] = a
                        queue.append(b)
            path = [start]
            while end != start:
                path.insert(1, end)
                end = came[end]
            path.append(start)
            if best is None or len(path) < len(best):
                best = path
        cycles.append((best, sorted(group)))
    return cycles


def check(src):
    src = src.resolve()
    problems = []
    folder_edges = {lib: {} for lib in ACYCLIC_FOLDERS}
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
            if used == owner and owner in ACYCLIC_FOLDERS:
                a, b = folder_of(src, path), folder_of(src, target)
                if a and b and a != b:
                    folder_edges[owner].setdefault(a, {}).setdefault(b, f"{where}: {shown}")
    for lib in sorted(folder_edges):
        edges = folder_edges[lib]
        for cycle, group in folder_cycles(edges):
            steps = "; ".join(edges[a][b] for a, b in zip(cycle, cycle[1:]))
            caught = f"; folders caught in it: {', '.join(group)}" if len(group) > len(cycle) - 1 else ""
            problems.append(f"src/{lib}: sub-folders include each other in a cycle "
                            f"{' -> '.join(cycle)} ({steps}){caught}")
    problems += check_toolkit_headers(src, files)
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
