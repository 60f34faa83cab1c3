"""Pieces every script that runs the real program shares: the failure list
and its check, file digests, and a private copy of the program."""

import atexit
import hashlib
import os
import shutil
import tempfile

FAILURES = []


def check(cond, what):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what, flush=True)
    return cond


def sha1(path):
    with open(path, "rb") as f:
        return hashlib.sha1(f.read()).hexdigest()


def private_program(program):
    """A link to the program in a folder of its own, removed at exit: what
    the program keeps beside itself (bios.cfg, rom.cfg, diagnostics/) stays
    out of the build's folder."""
    folder = tempfile.mkdtemp(prefix="quenlo_program_")
    atexit.register(shutil.rmtree, folder, True)
    link = os.path.join(folder, os.path.basename(program))
    try:
        os.link(program, link)  # a hard link is the program itself, its diagnostics folder beside it
    except OSError:
        shutil.copy2(program, link)
    return link
