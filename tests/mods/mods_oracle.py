#!/usr/bin/env python3
"""Independent makers for the mod tests: Python's zipfile and zlib
stand beside the program's own ZIP reader and DEFLATE decoder.

  zips DIR            archives made by zipfile, with their entries beside them
  raw DIR             raw DEFLATE streams (wbits -15) of several data sets
  mutate DIR SEED N   damaged raw streams with zlib's verdict on each
  package OUT MANIFEST [NAME=TEXT ...]   a .gbamod made by zipfile
"""

import json
import os
import random
import sys
import zipfile
import zlib


def data_sets():
    rnd = random.Random(25)
    text = b"".join(b"line %d of the mod package text, with words repeated\n" % i for i in range(4000))
    noise = bytes(rnd.getrandbits(8) for _ in range(70000))
    runs = b"".join(bytes([rnd.randrange(4)]) * rnd.randrange(1, 300) for _ in range(2000))
    mixed = b"".join(text[i:i + 700] + noise[i:i + 300] for i in range(0, 60000, 1000))
    return {"empty": b"", "one": b"x", "text": text, "noise": noise, "runs": runs, "mixed": mixed,
            "zeros": bytes(300000)}


def cmd_zips(out):
    os.makedirs(out, exist_ok=True)
    sets = data_sets()
    index = []

    def make(name, method, level, files):
        path = os.path.join(out, name + ".zip")
        kwargs = {"compresslevel": level} if level is not None else {}
        with zipfile.ZipFile(path, "w", method, **kwargs) as z:
            for entry, data in files:
                z.writestr(entry, data)
        entries = []
        for i, (entry, data) in enumerate(files):
            expected = os.path.join(out, "%s.%d.bin" % (name, i))
            with open(expected, "wb") as f:
                f.write(data)
            entries.append({"name": entry, "file": expected})
        index.append({"archive": path, "entries": entries})

    everything = list(sets.items())
    make("stored", zipfile.ZIP_STORED, None, [(k + ".bin", v) for k, v in everything])
    for level in range(10):
        make("deflated%d" % level, zipfile.ZIP_DEFLATED, level, [(k + ".bin", v) for k, v in everything])
    make("many", zipfile.ZIP_DEFLATED, 6, [("dir%d/file%d.txt" % (i % 7, i), b"entry %d\n" % i * (i % 13))
                                          for i in range(600)])
    big = b"".join(sets["mixed"] for _ in range(60))
    make("large", zipfile.ZIP_DEFLATED, 9, [("big.bin", big), ("empty.txt", b"")])
    # zipfile asks zlib for its default strategy; this one archive gets Z_FIXED.
    plain = zlib.compressobj
    zlib.compressobj = lambda level, method, wbits: plain(level, method, wbits, 8, zlib.Z_FIXED)
    try:
        make("fixed", zipfile.ZIP_DEFLATED, 6, [(k + ".bin", v) for k, v in everything])
    finally:
        zlib.compressobj = plain
    print(json.dumps(index))


def cmd_raw(out):
    os.makedirs(out, exist_ok=True)
    strategies = {"default": zlib.Z_DEFAULT_STRATEGY, "filtered": zlib.Z_FILTERED,
                  "huffman": zlib.Z_HUFFMAN_ONLY, "rle": zlib.Z_RLE, "fixed": zlib.Z_FIXED}
    index = []
    for set_name, data in data_sets().items():
        for level in range(10):
            for strategy_name, strategy in strategies.items():
                c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
                stream = c.compress(data) + c.flush()
                base = os.path.join(out, "%s-%d-%s" % (set_name, level, strategy_name))
                with open(base + ".raw", "wb") as f:
                    f.write(stream)
                with open(base + ".out", "wb") as f:
                    f.write(data)
                index.append(base)
    print("\n".join(index))


def zlib_verdict(stream, size):
    d = zlib.decompressobj(-15)
    try:
        got = d.decompress(stream, size + 1)
    except zlib.error as e:
        return False, b"", str(e)
    if not d.eof or len(got) != size:
        return False, b"", "incomplete" if not d.eof else "size %d" % len(got)
    return True, got, ""


def cmd_mutate(out, seed, count):
    os.makedirs(out, exist_ok=True)
    rnd = random.Random(seed)
    sets = data_sets()
    bases = []
    for name in ("text", "runs", "mixed", "one"):
        for level, strategy in ((1, zlib.Z_DEFAULT_STRATEGY), (9, zlib.Z_DEFAULT_STRATEGY),
                                (6, zlib.Z_FIXED), (6, zlib.Z_HUFFMAN_ONLY), (0, zlib.Z_DEFAULT_STRATEGY)):
            c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
            data = sets[name][:3000]
            bases.append((c.compress(data) + c.flush(), len(data)))
    lines = []
    for i in range(count):
        stream, size = rnd.choice(bases)
        s = bytearray(stream)
        for _ in range(rnd.randrange(1, 4)):
            kind = rnd.randrange(3)
            if kind == 0 and s:
                s[rnd.randrange(min(len(s), 40))] ^= 1 << rnd.randrange(8)
            elif kind == 1 and s:
                s[rnd.randrange(len(s))] = rnd.randrange(256)
            elif s:
                del s[rnd.randrange(len(s)):]
        ok, got, why = zlib_verdict(bytes(s), size)
        base = os.path.join(out, "m%d" % i)
        with open(base + ".raw", "wb") as f:
            f.write(bytes(s))
        if ok:
            with open(base + ".out", "wb") as f:
                f.write(got)
        lines.append("%s %d %d %s" % (base, size, 1 if ok else 0, why.replace(" ", "_") or "-"))
    print("\n".join(lines))


def cmd_package(out, manifest, files):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        with open(manifest, "rb") as f:
            z.writestr("manifest.toml", f.read())
        for item in files:
            name, _, text = item.partition("=")
            z.writestr(name, text.encode())


def main(argv):
    cmd = argv[1]
    if cmd == "zips":
        cmd_zips(argv[2])
    elif cmd == "raw":
        cmd_raw(argv[2])
    elif cmd == "mutate":
        cmd_mutate(argv[2], int(argv[3]), int(argv[4]))
    elif cmd == "package":
        cmd_package(argv[2], argv[3], argv[4:])
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main(sys.argv)
