#!/usr/bin/env python3
"""The two commands a user types, with stand-ins for cmake, ctest, dpkg-query,
apt-get and id on PATH that write down how they were called:
./scripts/run.sh builds the program only and then runs it with the
arguments; ./scripts/test.sh builds everything and runs the suite; setup
installs what is missing, the file pickers' zenity among it, and without
root names the packages instead.

usage: run_scripts_run.py SCRIPTS_DIR
"""
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

FAILURES = []


def check(ok, what):
    if not ok:
        FAILURES.append(what)
        print(f"FAILED: {what}")
    return ok


STUBS = {
    # Records its arguments; a build leaves a program that records its own.
    "cmake": """#!/bin/sh
printf '%s\\n' "$*" >> "$STUB_LOG/cmake"
if [ "$1" = --build ]; then
  printf '#!/bin/sh\\nprintf "%%s\\\\n" "$*" > "$STUB_LOG/program"\\n' > "$2/OrrivaneQuenlo"
  chmod +x "$2/OrrivaneQuenlo"
fi
""",
    "ctest": """#!/bin/sh
printf '%s\\n' "$*" >> "$STUB_LOG/ctest"
""",
    # Every package installed unless STUB_MISSING says otherwise.
    "dpkg-query": """#!/bin/sh
for last; do :; done
case " $STUB_MISSING " in *" $last "*|*" all "*) exit 1;; esac
printf 'install ok installed'
""",
    "apt-get": """#!/bin/sh
printf '%s\\n' "$*" >> "$STUB_LOG/apt-get"
""",
    "id": """#!/bin/sh
printf '%s\\n' "${STUB_UID:-0}"
""",
}


class Stubs:
    def __init__(self, root):
        self.root = root
        self.bin = os.path.join(root, "bin")
        self.log = os.path.join(root, "log")
        self.build = os.path.join(root, "build")
        for d in (self.bin, self.log, self.build):
            os.makedirs(d)
        for name, text in STUBS.items():
            path = os.path.join(self.bin, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o755)

    def run(self, script, args, **env_extra):
        for f in os.listdir(self.log):
            os.remove(os.path.join(self.log, f))
        env = {k: v for k, v in os.environ.items() if not k.startswith(("QUENLO_", "CORVANTEL_"))}
        env.update({"PATH": self.bin + os.pathsep + env.get("PATH", "/usr/bin:/bin"), "STUB_LOG": self.log,
                    "QUENLO_BUILD_DIR": self.build, "QUENLO_JOBS": "2"})
        env.update(env_extra)
        p = subprocess.run([script, *args], env=env, capture_output=True, text=True, timeout=60,
                           stdin=subprocess.DEVNULL)
        return p.returncode, p.stderr

    def lines(self, name):
        path = os.path.join(self.log, name)
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return f.read().splitlines()


def builds(stubs):
    return [shlex.split(line) for line in stubs.lines("cmake") if line.startswith("--build ")]


def targets(call):
    return [call[i + 1] for i, a in enumerate(call) if a == "--target" and i + 1 < len(call)]


def main(argv):
    scripts = os.path.abspath(argv[1])
    root = tempfile.mkdtemp(prefix="quenlo_scripts_")
    try:
        stubs = Stubs(root)
        code, err = stubs.run(os.path.join(scripts, "run.sh"), ["--help", "--frames", "a b"])
        calls = builds(stubs)
        check(code == 0 and len(calls) == 1 and calls[0][1] == stubs.build,
              f"run.sh builds once, in the chosen folder ({code}): {stubs.lines('cmake')} {err[-300:]}")
        check(calls and targets(calls[0]) == ["OrrivaneQuenlo"], f"run.sh builds the program only: {calls}")
        check(stubs.lines("program") == ["--help --frames a b"], f"run.sh runs it with the arguments: "
                                                                 f"{stubs.lines('program')}")
        check(not stubs.lines("apt-get"), "nothing is installed when nothing is missing")

        code, err = stubs.run(os.path.join(scripts, "test.sh"), ["-R", "host"])
        calls = builds(stubs)
        check(code == 0 and len(calls) == 1 and targets(calls[0]) == [],
              f"test.sh builds every target ({code}): {calls} {err[-300:]}")
        check(len(stubs.lines("ctest")) == 1 and stubs.lines("ctest")[0].endswith("-R host"),
              f"test.sh runs the suite with its arguments: {stubs.lines('ctest')}")

        code, err = stubs.run(os.path.join(scripts, "setup.sh"), [], STUB_MISSING="zenity tcc")
        installs = [shlex.split(line) for line in stubs.lines("apt-get") if line.startswith("install")]
        check(code == 0 and len(installs) == 1 and {"zenity", "tcc"} <= set(installs[0])
              and "xvfb" not in installs[0], f"setup installs what is missing, zenity too: {installs}")
        code, err = stubs.run(os.path.join(scripts, "setup.sh"), [], STUB_MISSING="all", STUB_UID="1000")
        check(code == 1 and not stubs.lines("apt-get") and not stubs.lines("cmake") and "zenity" in err
              and "root" in err, f"without root setup names the packages and stops ({code}): {err[-300:]}")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print(f"{len(FAILURES)} failures")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
