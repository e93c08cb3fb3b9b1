"""Token-counting benchmark: the engine's counter against the reference
o200k_base tokenizers from PyPI, on the same texts in the same run.

Corpora: real source code (the running interpreter's standard library) and
real prose (the licence texts Debian ships). Prints MB/s and the ratio of the
engine to each reference, and fails when any count disagrees.
usage: tokens.py <path to bench_tokens>
"""
import glob
import os
import subprocess
import sys
import sysconfig
import tempfile
import time

import reference_tokenizers as refs

REPEATS = 3


def source_corpus(limit=8 << 20):
    parts, size = [], 0
    for path in sorted(glob.glob(os.path.join(sysconfig.get_paths()["stdlib"], "**", "*.py"), recursive=True)):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        parts.append(text)
        size += len(text.encode())
        if size >= limit:
            break
    return "".join(parts)


def prose_corpus(limit=4 << 20):
    texts = []
    for path in sorted(glob.glob("/usr/share/common-licenses/*")):
        if os.path.isfile(path):
            with open(path, encoding="utf-8", errors="replace") as f:
                texts.append(f.read())
    one = "\n".join(texts)
    return one * max(1, limit // max(1, len(one.encode())))


def best_time(fn, text):
    best, result = float("inf"), None
    for _ in range(REPEATS):
        t0 = time.perf_counter()
        result = fn(text)
        best = min(best, time.perf_counter() - t0)
    return result, best


def engine(bench_binary, label, text):
    with tempfile.NamedTemporaryFile("w", encoding="utf-8", suffix=".txt", delete=False) as f:
        f.write(text)
        path = f.name
    try:
        out = subprocess.run([bench_binary, label, path, str(REPEATS)], check=True, capture_output=True, text=True).stdout
    finally:
        os.unlink(path)
    rows = {}
    for line in out.splitlines():
        _, kind, count, seconds = line.split()
        rows[kind] = (int(count), float(seconds))
    return rows


def main():
    bench_binary = sys.argv[1]
    tik = refs.tiktoken_o200k()
    references = {
        "tiktoken": refs.tiktoken_count(tik),
        "bpe-openai": refs.bpe_openai_count(),
        "quicktok-v1": refs.quicktok_count(),
    }
    failed = False
    for label, text in (("source", source_corpus()), ("prose", prose_corpus())):
        mb = len(text.encode()) / 1e6
        rows = engine(bench_binary, label, text)
        count, seconds = rows["single"]
        print(f"{label}: {mb:.1f} MB, {count} tokens")
        print(f"  engine, one thread      {mb / seconds:8.1f} MB/s")
        for name, fn in references.items():
            ref_count, ref_seconds = best_time(fn, text)
            agree = "counts agree" if ref_count == count else f"COUNT MISMATCH ({ref_count})"
            failed |= ref_count != count
            print(f"  {name:<22}  {mb / ref_seconds:8.1f} MB/s   engine/{name} = {ref_seconds / seconds:5.2f}x   {agree}")
        par_count, par_seconds = rows["parallel"]
        # The same 40-line fragments as the engine cuts (lines end at "\n" only).
        chunks = [line + "\n" for line in text.split("\n")]
        chunks[-1] = chunks[-1][:-1]
        fragments = ["".join(chunks[i:i + 40]) for i in range(0, len(chunks), 40)]
        t0 = time.perf_counter()
        batch = tik.encode_ordinary_batch(fragments, num_threads=os.cpu_count())
        batch_seconds = time.perf_counter() - t0
        batch_count = sum(len(b) for b in batch)
        agree = "counts agree" if batch_count == par_count else f"COUNT MISMATCH ({batch_count} vs {par_count})"
        failed |= batch_count != par_count
        print(f"  engine, fragment costs on {os.cpu_count()} threads {mb / par_seconds:8.1f} MB/s   "
              f"vs tiktoken batch {batch_seconds / par_seconds:5.2f}x   {agree}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
