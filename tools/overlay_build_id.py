#!/usr/bin/env python3
"""Writes the overlay build id header: the first 8 hex digits of a SHA-256
over the names and bytes of the given files (sorted by name)."""
import hashlib
import os
import sys

out, inputs = sys.argv[1], sorted(sys.argv[2:])
digest = hashlib.sha256()
for path in inputs:
    digest.update(os.path.basename(path).encode() + b"\0")
    with open(path, "rb") as f:
        digest.update(f.read())
text = ("#pragma once\n// Generated: digest of the emitter and the overlay headers.\n"
        "inline constexpr const char kOverlayBuildId[] = \"%s\";\n" % digest.hexdigest()[:8])
# Written every time it runs (it runs only when an input changed), so the
# build sees it up to date afterwards.
os.makedirs(os.path.dirname(out), exist_ok=True)
with open(out, "w") as f:
    f.write(text)
