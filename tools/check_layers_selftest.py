#!/usr/bin/env python3
"""Plants wrong includes in a scratch copy of src/ and expects check_layers.py
to name each of them (file:line; an include cycle among the host folders by
its folders and the planted line), and nothing else beyond what it reports
for the untouched copy.

usage: check_layers_selftest.py <src> <scratch folder>
"""

import shutil
import subprocess
import sys
from pathlib import Path

CHECKER = Path(__file__).resolve().parent / "check_layers.py"


def run(src):
    r = subprocess.run([sys.executable, str(CHECKER), "--src", str(src)], capture_output=True, text=True)
    lines = [l for l in r.stdout.splitlines() if not l.startswith("check_layers:")]
    return r.returncode, lines


def first_cpp(src, lib):
    found = sorted((src / lib).rglob("*.cpp"))
    if not found:
        sys.exit(f"selftest: no .cpp under {src / lib}")
    return found[0]


def first_detail(src, lib):
    found = sorted((src / lib / "detail").glob("*.h"))
    if not found:
        sys.exit(f"selftest: no detail header under {src / lib / 'detail'}")
    return found[0]


def plant(src, path, include):
    """Appends the include line; returns 'src/<rel>:<line>' as the checker prints it."""
    text = path.read_text(encoding="utf-8")
    if not text.endswith("\n"):
        text += "\n"
    line = text.count("\n") + 1
    path.write_text(text + include + "\n", encoding="utf-8")
    return f"src/{path.relative_to(src).as_posix()}:{line}"


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    real, scratch = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    if scratch.exists():
        shutil.rmtree(scratch)
    src = scratch / "src"
    shutil.copytree(real, src)

    base_rc, base = run(src)
    if base_rc not in (0, 1):
        sys.exit(f"selftest: checker failed to run on the untouched copy (exit {base_rc})")

    armv4t_detail = first_detail(src, "armv4t").name
    gba_detail = first_detail(src, "gba").name
    planted = {
        # gba below runtime
        plant(src, first_cpp(src, "gba"), '#include "runtime/cpu/cpu_state.h"'): "higher layer runtime",
        # the recompiler below the session, the session below the launcher
        plant(src, first_cpp(src, "selfheal"), '#include "host/session/session_runner.h"'): "higher layer host",
        plant(src, first_cpp(src, "host/session"), '#include "launcher/entry/launcher_entry.h"'):
            "higher layer launcher",
        # another library's detail header, by its full path and by its bare name
        plant(src, first_cpp(src, "runtime"), f'#include "armv4t/detail/{armv4t_detail}"'): "detail header of armv4t",
        plant(src, first_cpp(src, "host"), f'#include "{gba_detail}"'): "detail header of gba",
        # an operating-system header outside platform
        plant(src, first_cpp(src, "diagnostics"), "#include <unistd.h>"): "operating-system header",
        # SDL in the session, directly and through a window header that has it
        plant(src, first_cpp(src, "host/session"), "#include <SDL.h>"): "SDL/ImGui header outside",
        plant(src, sorted((src / "host/session").glob("*.cpp"))[-1], '#include "host/window/sdl_setup.h"'):
            "SDL/ImGui header reached from host/session through host/window/sdl_setup.h",
    }
    # two sub-folders of host that include each other: the lower one planted
    # with an include of a header of the higher one
    config_cpp = sorted((src / "host" / "config").glob("*.cpp"))[0]
    cycle_line = plant(src, config_cpp, '#include "host/session/session_runner.h"')
    planted[cycle_line] = "cycle"

    stray = src / "stray" / "stray.cpp"
    stray.parent.mkdir()
    stray.write_text('#include "gba/bus/gba_bus.h"\n', encoding="utf-8")
    planted["src/stray/stray.cpp:1"] = "unknown layer 'stray'"

    rc, lines = run(src)
    failures = []
    if rc != 1:
        failures.append(f"expected exit 1 with planted includes, got {rc}")
    for where, what in planted.items():
        if where == cycle_line:
            continue
        if not any(l.startswith(where + ":") and what in l for l in lines):
            failures.append(f"not reported: {where} ({what})")
    # The cycle is named once for the library, with its folders and the include that closes it.
    cycle = [l for l in lines if l.startswith("src/host: ") and "cycle" in l]
    if not any(" config -> session -> config " in l and cycle_line + ":" in l for l in cycle):
        failures.append(f"not reported: the host folder cycle config -> session -> config through {cycle_line}")
    extra = [l for l in lines if l not in base and l not in cycle
             and not any(l.startswith(w + ":") for w in planted)]
    failures += [f"unexpected: {l}" for l in extra]

    print("\n".join(lines))
    if failures:
        print("\n".join(failures), file=sys.stderr)
        return 1
    print(f"selftest: all {len(planted)} planted violations reported")
    return 0


if __name__ == "__main__":
    sys.exit(main())
