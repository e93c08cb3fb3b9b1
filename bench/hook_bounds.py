"""The hook's heavy inputs against its bound: a command full of "$(" or "eval ",
a command of many `git commit` invocations, a landing command naming thousands
of directories that do not exist, a `git diff` of one word of many megabytes, a
transcript of hundreds of megabytes whose every line names edited files that no
longer exist, and an untracked sparse file of gigabytes beside the change. Each
is answered beside a small input of the same shape; the script prints the
seconds and whether the verdict (the answer and the logged outcome) is the same.

    PYTHONPATH=build/python python bench/hook_bounds.py [--transcript-mb 250] [--word-mb 50,200]

Figures on the shared 15-core machine under the other builds' load (one call
each, seconds), before and after the directory test, the linear scan and the
size-and-time fingerprint:

    case                                   before              after
    1,000 missing -C directories, Pre       21.96               0.02
    4,000 missing -C directories, Pre       30.10 (not-git)     0.03 (recorded)
    `git diff` + 50 MB word, Pre / Post     15.40 / 22.14       1.62 / 1.48
    `git diff` + 200 MB word, Pre / Post    67.93 / over 50     5.96 / 7.58
    8 GiB untracked sparse file, Post       30.03 (timeout)     0.15 (shown)
    build_impact(root, "") beside it        60.54               0.19

The word's cost is now flat per megabyte (about 30 ms, some 40% of it the
JSON parse of the event); it stays over the 2-second bound, inside the hook's 30.
""""""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

import _tavolin

BOUND_SECONDS = 2.0


def git(root, *args):
    subprocess.run(["git", "-C", root, *args], check=True, capture_output=True)


def make_repo(folder):
    root = os.path.join(folder, "repo")
    os.makedirs(os.path.join(root, "pkg"))
    git(root, "init", "-q", "-b", "main")
    git(root, "config", "user.name", "Bench")
    git(root, "config", "user.email", "bench@example.com")
    with open(os.path.join(root, "pkg", "core.py"), "w") as f:
        f.write("def parse_args(argv):\n    return list(argv)\n")
    with open(os.path.join(root, "pkg", "main.py"), "w") as f:
        f.write("from pkg.core import parse_args\n\n\ndef run(argv):\n    return parse_args(argv)\n")
    git(root, "add", "-A")
    git(root, "commit", "-q", "-m", "base")
    with open(os.path.join(root, "pkg", "core.py"), "w") as f:
        f.write("def parse_args(argv):\n    return list(argv)[1:]\n")
    return root


def payload(root, event, command, transcript):
    body = {"session_id": "bench", "cwd": root, "hook_event_name": event, "tool_name": "Bash",
            "transcript_path": transcript, "tool_input": {"command": command}}
    if event == "PostToolUse":
        body["tool_response"] = {"stdout": "", "stderr": "", "interrupted": False}
    return json.dumps(body)


def edit_line(root, files, tag=""):
    content = [{"type": "tool_use", "name": "Edit",
                "input": {"file_path": os.path.join(root, "gone", "f%s%d.py" % (tag, i))}} for i in range(files)]
    content.append({"type": "tool_use", "name": "Edit", "input": {"file_path": os.path.join(root, "pkg", "core.py")}})
    return json.dumps({"type": "assistant", "message": {"content": content}}) + "\n"


def write_transcript(path, root, megabytes, distinct=False):
    """Lines naming 40 files that are gone and one that is edited: all alike, or each naming files of its own."""
    size = len(edit_line(root, 40, "%07d-" % 0 if distinct else ""))
    with open(path, "w") as f:
        for n in range(max(1, megabytes * 1024 * 1024 // size)):
            f.write(edit_line(root, 40, "%07d-" % n if distinct else ""))


def missing_dirs(folder, count):
    return "git commit -m x; " + "; ".join("git -C %s/gone/d%d commit -m x" % (folder, i) for i in range(count))


def outcome(cache):
    with open(os.path.join(cache, "hook.log")) as f:
        return f.read().splitlines()[-1].split(" ")[5]


def answer(cache, event, text):
    # A fresh cache each time: no earlier record changes the verdict.
    for name in os.listdir(cache) if os.path.isdir(cache) else []:
        if name != "hook.log":
            subprocess.run(["rm", "-rf", os.path.join(cache, name)], check=True)
    start = time.monotonic()
    reply = _tavolin.hook_respond(event.lower(), text)
    return time.monotonic() - start, (reply, outcome(cache))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--transcript-mb", type=int, default=250)
    parser.add_argument("--repeats", type=int, default=10000)
    parser.add_argument("--word-mb", default="50,200")
    parser.add_argument("--sparse-gib", type=int, default=8)
    options = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="tavolin-hook-bounds-")
    os.environ["TAVOLIN_CACHE_DIR"] = os.path.join(folder, "cache")
    os.environ["TAVOLIN_TOKEN_CACHE_DIR"] = os.path.join(folder, "tokens")
    cache = os.path.join(folder, "cache", "tavolin")
    root = make_repo(folder)
    no_transcript = os.path.join(folder, "none.jsonl")
    small_transcript, huge_transcript = os.path.join(folder, "small.jsonl"), os.path.join(folder, "huge.jsonl")
    write_transcript(small_transcript, root, 0)
    write_transcript(huge_transcript, root, options.transcript_mb)
    distinct_transcript = os.path.join(folder, "distinct.jsonl")
    write_transcript(distinct_transcript, root, options.transcript_mb, distinct=True)
    n = options.repeats

    cases = [
        ("command substitutions", "PreToolUse",
         lambda k: 'git commit -m "' + "$(echo " * k + '"', no_transcript, no_transcript),
        ("eval words", "PreToolUse", lambda k: "git commit -m x " + "eval " * k, no_transcript, no_transcript),
        ("git commit invocations", "PreToolUse", lambda k: "; ".join(["git commit -m x"] * k), no_transcript,
         no_transcript),
        ("transcript of %d MB" % options.transcript_mb, "PostToolUse", lambda k: "git diff", small_transcript,
         huge_transcript),
        ("transcript, distinct lines", "PostToolUse", lambda k: "git diff", small_transcript, distinct_transcript),
        ("4,000 missing -C directories", "PreToolUse", lambda k: missing_dirs(folder, 4000 if k > 3 else 3),
         no_transcript, no_transcript),
        ("1,000 missing -C directories", "PreToolUse", lambda k: missing_dirs(folder, 1000 if k > 3 else 3),
         no_transcript, no_transcript),
    ]
    for megabytes in [int(m) for m in options.word_mb.split(",") if m]:
        for event in ["PreToolUse", "PostToolUse"]:
            cases.append(("%d MB word, %s" % (megabytes, event), event,
                          lambda k, mb=megabytes: "git diff " + "a" * (mb * 1024 * 1024 if k > 3 else 4),
                          no_transcript, no_transcript))
    worst = 0.0
    for name, event, command, small, huge in cases:
        _, small_verdict = answer(cache, event, payload(root, event, command(3), small))
        seconds, verdict = answer(cache, event, payload(root, event, command(n), huge))
        worst = max(worst, seconds)
        same = "same verdict" if verdict == small_verdict else "VERDICT DIFFERS (%s vs %s)" % (verdict[1],
                                                                                             small_verdict[1])
        print("%-28s %7.2f s  %s (%s)" % (name, seconds, same, verdict[1]))
    # The untracked sparse file: the same `git diff` inspection with it beside the change.
    _, small_verdict = answer(cache, "PostToolUse", payload(root, "PostToolUse", "git diff", no_transcript))
    sparse = os.path.join(root, "big.bin")
    with open(sparse, "wb") as f:
        f.truncate(options.sparse_gib * 1024 * 1024 * 1024)
    start = time.monotonic()
    _tavolin.build_impact(root, "")
    print("%-28s %7.2f s" % ("build_impact, %d GiB file" % options.sparse_gib, time.monotonic() - start))
    seconds, verdict = answer(cache, "PostToolUse", payload(root, "PostToolUse", "git diff", no_transcript))
    os.remove(sparse)
    worst = max(worst, seconds)
    print("%-28s %7.2f s  %s" % ("%d GiB untracked file" % options.sparse_gib, seconds, verdict[1]))
    print("worst %.2f s; bound %.1f s: %s" % (worst, BOUND_SECONDS, "within" if worst <= BOUND_SECONDS else "OVER"))
    subprocess.run(["rm", "-rf", folder])


if __name__ == "__main__":
    sys.exit(main())
