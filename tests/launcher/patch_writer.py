#!/usr/bin/env python3
"""Writes ROM patch cases for the launcher's patcher, each made here from the
formats' descriptions: IPS (3-byte offsets, "EOF", RLE records), IPS32
(4-byte offsets, "EEOF") and BPS ("BPS1", variable-length numbers, the four
actions, CRC-32 footer). The patched image is worked out here while the
patch is written, so the patcher is held to an independent reading.

usage: patch_writer.py OUT_DIR [SEED]
OUT_DIR/cases.txt lists "name ok" or "name refused"; each case has
name.src and name.patch, and name.out when it applies.
"""
import os
import random
import struct
import sys
import zlib


def ips(source, records, wide=False, terminator=True, apply=True):
    """records: (offset, bytes) or (offset, count, fill) for RLE. The image
    is None when the patch is shorter than the magic and one offset (or
    `apply` is off, for patches that ask for more than may be made)."""
    out = bytearray(source) if apply else None
    patch = bytearray(b"IPS32" if wide else b"PATCH")
    for rec in records:
        offset = rec[0]
        patch += offset.to_bytes(4 if wide else 3, "big")
        if len(rec) == 2:
            data = rec[1]
            patch += len(data).to_bytes(2, "big") + data
            end = offset + len(data)
        else:
            _, count, fill = rec
            patch += b"\0\0" + count.to_bytes(2, "big") + bytes([fill])
            data = bytes([fill]) * count
            end = offset + count
        if out is not None:
            if end > len(out):
                out += bytes(end - len(out))
            out[offset:end] = data
    if terminator:
        patch += b"EEOF" if wide else b"EOF"
    if out is None or len(patch) < 5 + (4 if wide else 3):
        return bytes(patch), None
    return bytes(patch), bytes(out)


def number(value):
    out = bytearray()
    while True:
        x = value & 0x7F
        value >>= 7
        if value == 0:
            out.append(0x80 | x)
            return bytes(out)
        out.append(x)
        value -= 1


def signed(delta):
    return number((abs(delta) << 1) | (1 if delta < 0 else 0))


def bps(source, rng, target_size, metadata=b""):
    """A random action stream over all four actions; the target follows the
    actions as the format defines them."""
    target = bytearray()
    body = bytearray()
    source_cursor = 0
    target_cursor = 0
    while len(target) < target_size:
        left = target_size - len(target)
        length = rng.randint(1, min(left, 40))
        kinds = [1]
        if len(target) + length <= len(source):
            kinds.append(0)
        if len(source) >= length:
            kinds.append(2)
        if target:
            kinds.append(3)
        kind = rng.choice(kinds)
        body += number(((length - 1) << 2) | kind)
        if kind == 0:
            target += source[len(target):len(target) + length]
        elif kind == 1:
            data = bytes(rng.randrange(256) for _ in range(length))
            body += data
            target += data
        elif kind == 2:
            to = rng.randrange(len(source) - length + 1)
            body += signed(to - source_cursor)
            target += source[to:to + length]
            source_cursor = to + length
        else:
            # Often one behind the end: an overlapping copy repeats a byte.
            to = len(target) - 1 if rng.random() < 0.4 else rng.randrange(len(target))
            body += signed(to - target_cursor)
            for _ in range(length):
                target.append(target[to])
                to += 1
            target_cursor = to
    patch = b"BPS1" + number(len(source)) + number(target_size) + number(len(metadata)) + metadata + bytes(body)
    patch += struct.pack("<II", zlib.crc32(source), zlib.crc32(bytes(target)))
    patch += struct.pack("<I", zlib.crc32(patch))
    return patch, bytes(target)


def bps_raw(source, target_size, body, target_crc=0, source_crc=None, declared_source=None):
    patch = b"BPS1" + number(len(source) if declared_source is None else declared_source) + number(target_size)
    patch += number(0) + body
    patch += struct.pack("<II", zlib.crc32(source) if source_crc is None else source_crc, target_crc)
    return patch + struct.pack("<I", zlib.crc32(patch))


def main():
    out_dir = sys.argv[1]
    rng = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 39)
    cases = []

    def add(name, source, patch, result):
        with open(os.path.join(out_dir, name + ".src"), "wb") as f:
            f.write(source)
        with open(os.path.join(out_dir, name + ".patch"), "wb") as f:
            f.write(patch)
        if result is not None:
            with open(os.path.join(out_dir, name + ".out"), "wb") as f:
                f.write(result)
        cases.append(f"{name} {'ok' if result is not None else 'refused'}")

    for i in range(40):
        source = bytes(rng.randrange(256) for _ in range(rng.randint(0, 3000)))
        wide = i % 2 == 1
        records = []
        for _ in range(rng.randint(0, 12)):
            offset = rng.randint(0, len(source) + 600)
            if offset == 0x454F46 or (wide and offset == 0x45454F46):
                continue
            if rng.random() < 0.3:
                records.append((offset, rng.randint(0, 300), rng.randrange(256)))
            else:
                records.append((offset, bytes(rng.randrange(256) for _ in range(rng.randint(1, 200)))))
        patch, result = ips(source, records, wide, terminator=rng.random() < 0.8)
        add(f"ips_random_{i}", source, patch, result)
    for i in range(40):
        source = bytes(rng.randrange(256) for _ in range(rng.randint(0, 2000)))
        patch, result = bps(source, rng, rng.randint(0, 2500), metadata=b"meta" if i % 3 == 0 else b"")
        add(f"bps_random_{i}", source, patch, result)

    src = bytes(range(256)) * 4
    add("ips_empty_patch", src, b"PATCHEOF", src)
    add("ips_gap_zero_filled", src, ips(src, [(2000, b"xyz")])[0], src + bytes(2000 - len(src)) + b"xyz")
    add("ips_rle_count_zero_extends", src, ips(src, [(1500, 0, 7)])[0], src + bytes(1500 - len(src)))
    add("ips_no_terminator", src, ips(src, [(3, b"ab")], terminator=False)[0], src[:3] + b"ab" + src[5:])
    add("ips_trailing_after_eof", src, b"PATCH" + b"EOF" + b"\x00\x00\x01\x00\x01Z", src)
    add("ips_truncated_length", src, b"PATCH\x00\x00\x01\x00", None)
    add("ips_truncated_data", src, b"PATCH\x00\x00\x01\x00\x05ab", None)
    add("ips_truncated_rle", src, b"PATCH\x00\x00\x01\x00\x00\x00", None)
    add("ips_bad_magic", src, b"PATCX\x00\x00\x01\x00\x01aEOF", None)
    add("ips_too_short", src, b"PATC", None)
    add("ips32_offset_past_limit", src, ips(src, [(0xFFFFFF00, b"big")], wide=True, apply=False)[0], None)
    add("ips32_rle_past_limit", src, ips(src, [(0x10000000, 0xFFFF, 1)], wide=True, apply=False)[0], None)
    add("ips32_just_inside", b"", ips(b"", [(0x100, b"k")], wide=True)[0], bytes(0x100) + b"k")

    body = number(((len(src) - 1) << 2) | 0)
    add("bps_wrong_source_crc", src, bps_raw(src, len(src), body, zlib.crc32(src), source_crc=1), None)
    add("bps_wrong_source_size", src, bps_raw(src, len(src), body, zlib.crc32(src), declared_source=5), None)
    add("bps_wrong_target_crc", src, bps_raw(src, len(src), body, 12345), None)
    good = bps_raw(src, len(src), body, zlib.crc32(src))
    add("bps_source_read_all", src, good, src)
    add("bps_wrong_patch_crc", src, good[:-1] + bytes([good[-1] ^ 1]), None)
    add("bps_truncated", src, good[:10], None)
    add("bps_empty_target", b"abc", bps_raw(b"abc", 0, b"", 0), b"")
    add("bps_huge_target", src, bps_raw(src, 1 << 40, body, 0), None)
    add("bps_target_over_limit", src, bps_raw(src, (256 << 20) + 1, body, 0), None)
    add("bps_endless_number", src, bps_raw(src, 4, b"\x00" * 12, 0), None)
    add("bps_action_past_output", src, bps_raw(src, 4, number((9 << 2) | 1) + b"x" * 10, 0), None)
    add("bps_target_copy_before_start", src,
        bps_raw(src, 5, number((0 << 2) | 1) + b"q" + number((3 << 2) | 3) + signed(-1), 0), None)
    overlap = number((0 << 2) | 1) + b"q" + number((4 << 2) | 3) + signed(0)
    add("bps_overlapping_target_copy", src, bps_raw(src, 6, overlap, zlib.crc32(b"q" * 6)), b"q" * 6)
    add("bps_source_copy_past_end", src,
        bps_raw(src, 8, number((7 << 2) | 2) + signed(len(src) - 4), 0), None)
    add("bps_actions_after_output", src, bps_raw(src, len(src), body + b"\x81", zlib.crc32(src)), None)

    with open(os.path.join(out_dir, "cases.txt"), "w") as f:
        f.write("\n".join(cases) + "\n")


if __name__ == "__main__":
    main()
