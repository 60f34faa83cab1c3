#!/usr/bin/env python3
"""Reference side of the JSON tests: Python's json module writes the corpus
and judges what the reader and writer under test made of it.

  generate CORPUS            documents written by json.dumps
  check CORPUS RESULTS       results read back equal to json.loads(document)
  check-replies REPLIES      error replies load back to the original text

Files are records: decimal length, newline, bytes, newline. A result record
is "+" and the re-written document, or "-" and the reader's error.
"""
import json
import math
import random
import struct
import sys

SEED = 20261218


def read_records(path):
    data = open(path, 'rb').read()
    records, at = [], 0
    while at < len(data):
        nl = data.index(b'\n', at)
        size = int(data[at:nl])
        records.append(data[nl + 1:nl + 1 + size])
        at = nl + 1 + size + 1
    return records


def write_records(path, records):
    with open(path, 'wb') as out:
        for r in records:
            out.write(b'%d\n' % len(r) + r + b'\n')


def rand_char(r):
    k = r.random()
    if k < 0.25:
        return chr(r.randrange(0x20, 0x7F))
    if k < 0.40:
        return chr(r.randrange(0, 0x20))
    if k < 0.48:
        return r.choice('"\\/\x7f')
    if k < 0.60:
        return chr(r.randrange(0x80, 0x800))
    if k < 0.72:
        return chr(r.choice([r.randrange(0x800, 0xD800), r.randrange(0xE000, 0x10000)]))
    if k < 0.85:
        return chr(r.randrange(0x10000, 0x110000))
    return chr(r.randrange(0xD800, 0xE000))  # unpaired surrogate halves


def rand_string(r):
    return ''.join(rand_char(r) for _ in range(r.randrange(0, 12)))


SPECIAL_NUMBERS = [0.0, -0.0, 5e-324, -5e-324, 2.2250738585072014e-308, 2.225073858507201e-308,
                   1.7976931348623157e308, -1.7976931348623157e308, 1e-7, 1e16, 0.1, 1 / 3,
                   -2.5e-310, 123456789.125, 2**53, -(2**53), 2**64, 10**30, -(10**25)]


def rand_number(r):
    k = r.random()
    if k < 0.25:
        return r.randrange(-1000, 1000)
    if k < 0.40:
        return r.randrange(-2**53, 2**53)
    if k < 0.45:
        return r.randrange(-2**70, 2**70)
    if k < 0.70:
        while True:
            v = struct.unpack('<d', struct.pack('<Q', r.getrandbits(64)))[0]
            if math.isfinite(v):
                return v
    if k < 0.85:
        return r.uniform(-1e6, 1e6)
    return r.choice(SPECIAL_NUMBERS)


def rand_value(r, depth):
    k = r.random()
    if depth <= 0 or k < 0.45:
        s = r.random()
        if s < 0.1:
            return None
        if s < 0.2:
            return r.random() < 0.5
        if s < 0.55:
            return rand_number(r)
        return rand_string(r)
    if k < 0.72:
        return [rand_value(r, depth - 1) for _ in range(r.randrange(0, 6))]
    return {rand_string(r): rand_value(r, depth - 1) for _ in range(r.randrange(0, 6))}


def deep(levels, inner, objects):
    v = inner
    for i in range(levels):
        v = {'k%d' % i: v} if objects and i % 2 else [v]
    return v


VARIANTS = [
    {},
    {'ensure_ascii': False},
    {'indent': 2},
    {'indent': '\t', 'ensure_ascii': False},
    {'separators': (',', ':')},
    {'sort_keys': True, 'indent': 0},
    {'separators': (' , ', ' :\n ')},
]


def special_values(r):
    return [None, True, False, 0, -1, 0.5, '', [], {}, [[]], {'': {}},
            ''.join(chr(c) for c in range(0x20)) + '"\\/\x7f',
            '\ud83d\ude00', '\ud83d', '\ude00', '\ud83d\x01', '\ud83d\ud83d\ude00',
            '\ud83dA\ude00', {'\udbff\udfff\ud800': '\ud800\n'},
            deep(64, [], False), deep(64, {}, True), deep(63, [1, 'x'], True),
            {rand_string(r): i for i in range(60)}] + SPECIAL_NUMBERS


def generate(path):
    r = random.Random(SEED)
    docs = []

    def add(value, variant):
        text = json.dumps(value, allow_nan=False, **variant)
        docs.append(text.encode('utf-8', 'surrogatepass'))

    # Every special value in every form, then random trees in turn.
    for value in special_values(r):
        for variant in VARIANTS:
            add(value, variant)
    for i in range(3000):
        add(rand_value(r, r.randrange(0, 7)), VARIANTS[i % len(VARIANTS)])
    write_records(path, docs)


def canon(v):
    if v is None:
        return ('null',)
    if isinstance(v, bool):
        return ('bool', v)
    if isinstance(v, (int, float)):
        return ('num', float(v))
    if isinstance(v, str):
        return ('str', v)
    if isinstance(v, list):
        return ('arr', [canon(x) for x in v])
    return ('obj', sorted(((k, canon(x)) for k, x in v.items()), key=lambda kv: kv[0]))


def decode(b):
    return b.decode('utf-8', 'surrogatepass')


def check(corpus_path, results_path):
    docs, results = read_records(corpus_path), read_records(results_path)
    if len(docs) != len(results):
        print('corpus has %d documents, results %d' % (len(docs), len(results)))
        return 1
    bad = 0
    for i, (doc, result) in enumerate(zip(docs, results)):
        problem = None
        if result[:1] != b'+':
            problem = 'refused: %r' % result[1:]
        else:
            try:
                if canon(json.loads(decode(result[1:]))) != canon(json.loads(decode(doc))):
                    problem = 'read back differently: %r' % result[1:200]
            except ValueError as e:
                problem = 'written text does not load (%s): %r' % (e, result[1:200])
        if problem:
            bad += 1
            if bad <= 10:
                print('document %d %s\n  document: %r' % (i, problem, doc[:200]))
    print('%d documents, %d wrong' % (len(docs), bad))
    return 1 if bad else 0


def check_replies(path):
    records = read_records(path)
    bad = 0
    for text, reply in zip(records[0::2], records[1::2]):
        try:
            loaded = json.loads(reply.decode('latin-1'))
            ok = list(loaded.items()) == [('ok', False), ('error', text.decode('latin-1'))]
            try:
                utf8 = text.decode('utf-8')
            except UnicodeDecodeError:
                utf8 = None
            if utf8 is not None:
                ok = ok and json.loads(reply.decode('utf-8'))['error'] == utf8
        except ValueError as e:
            ok = False
            print('reply does not load: %s' % e)
        if not ok:
            bad += 1
            if bad <= 10:
                print('text %r\n  reply %r' % (text, reply))
    print('%d replies, %d wrong' % (len(records) // 2, bad))
    return 1 if bad or not records else 0


def main(argv):
    if argv[1] == 'generate':
        generate(argv[2])
        return 0
    if argv[1] == 'check':
        return check(argv[2], argv[3])
    if argv[1] == 'check-replies':
        return check_replies(argv[2])
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
