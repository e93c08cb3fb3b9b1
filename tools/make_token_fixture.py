"""Writes tests/data/token_counts.json: texts with their o200k_base ordinary
counts from the reference tokenizer (tiktoken, offline with the pinned ranks).
Run once after `make bench` installed the reference tokenizers:
    DEPS_DIR=... python tools/make_token_fixture.py
"""
import json
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "bench"))
import reference_tokenizers  # noqa: E402

CODE = [
    "def parse(path: str) -> dict[str, int]:\n    with open(path) as f:\n        return {k: int(v) for k, v in (l.split('=') for l in f)}\n",
    "#include <vector>\nint main() {\n\tstd::vector<int> v{1, 2, 3};\n\treturn v.size() > 2 ? 0 : 1;\n}\n",
    "fn main() {\n    let xs: Vec<u64> = (0..10).map(|x| x * x).collect();\n    println!(\"{:?}\", xs);\n}\n",
    "const f = async (a, b) => { await fetch(`/api/${a}?b=${b}`); };\nexport default f;\n",
    "func (s *Server) Handle(w http.ResponseWriter, r *http.Request) {\n\tif err := s.do(r); err != nil {\n\t\thttp.Error(w, err.Error(), 500)\n\t}\n}\n",
    "#!/usr/bin/env bash\nset -euo pipefail\nfor f in \"$@\"; do echo \"${f%%.*}\" >> /tmp/out.txt; done\n",
    "SELECT id, name FROM users WHERE created_at > NOW() - INTERVAL '7 days' ORDER BY id DESC;\n",
    "<div class=\"row\"><span id='x'>&amp; &lt;b&gt;</span></div>\r\n",
    "public final class Parser implements AutoCloseable {\n    @Override public void close() throws IOException {}\n}\n",
    "x = [i**2 for i in range(100) if i % 3 == 0]  # squares\nprint(f\"{x!r:>20}\")\n",
    "{\"key\": [1, 2.5e-3, true, null], \"nested\": {\"a\": \"\\u00e9\\n\"}}\n",
    "    \n\t  \r\n  if (a&&b||!c) {{ return a->b.c[0]; }}\n",
]
PROSE = [
    "The quick brown fox jumps over the lazy dog. It's what they'll say; we've seen it, I'm sure, you'd agree.",
    "IT'S LOUD. THEY'LL SHOUT! We'RE here; He'D know.",
    "Über die Brücke gehen Größe und Maß; naïve façade, coöperate, résumé.",
    "L'été dernier, nous étions à Paris — c'était magnifique !",
    "Быстрая коричневая лиса прыгает через ленивую собаку.",
    "Η γρήγορη καφέ αλεπού πηδά πάνω από το τεμπέλικο σκυλί.",
    "مرحبا بالعالم، هذا نص عربي للاختبار.",
    "שלום עולם, זה טקסט בעברית.",
    "नमस्ते दुनिया, यह हिन्दी में परीक्षण है।",
    "Mathematical: ∀x∈ℝ, x² ≥ 0; ∑ᵢ aᵢ ≈ ∫ f(x) dx ≠ ∞.",
]
CJK = [
    "我们今天去公园散步，天气非常好。",
    "日本語のテキストです。カタカナとひらがな、漢字が混ざっています。",
    "한국어 텍스트입니다. 안녕하세요!",
    "混合English和中文text在一起。",
    "ｆｕｌｌｗｉｄｔｈ　ｓｐａｃｅ　ａｎｄ　１２３",
]
EMOJI = [
    "👍🏽 👨‍👩‍👧‍👦 🏳️‍🌈 ❤️‍🔥 🇩🇪🇯🇵",
    "deploy 🚀 done ✅ failed ❌ 🤔🤔🤔",
    "a\u0301e\u0301 combining: Z\u0351\u0358\u0360a\u0334l\u0338g\u0335o\u0337",
]
SPECIAL = [
    "<|endoftext|>", "prefix <|endoftext|> suffix", "<|endofprompt|><|endoftext|>",
    "<|fim_prefix|>", "<|im_start|>user\nhi<|im_end|>",
]
ESCAPES = [
    "\\x", "\\u{zz}", "\\\\n\\t\\", "\\uD800", "%s %d %%", "\\x00\\xff", "\\N{LATIN SMALL LETTER A}",
    "C:\\Program Files\\app\\bin", "\"\\\"\\'\\`",
]


def whitespace_texts(rng):
    out = []
    for _ in range(20):
        parts = [rng.choice([" ", "  ", "\t", "\n", "\r\n", "\r", "\u00a0", "\u3000", "\u2003", "x", "ab", "1"])
                 for _ in range(rng.randint(1, 30))]
        out.append("".join(parts))
    out += [" " * 1000, "\n" * 300, " \n" * 200, "\t" * 77 + "end", "a" + " " * 513 + "b"]
    # Pieces longer than 128 bytes take the heap-based merge.
    out += ["=" * n for n in (127, 128, 129, 130, 500, 5000)]
    out += ["-=" * 90, "".join(rng.choice("!@#$%^&*()[]{};:,.<>?|~`+-=_") for _ in range(700)),
            "\u00e9" * 100, "€" * 80]
    return out


def digit_texts(rng):
    return ["".join(rng.choice("0123456789") for _ in range(n)) for n in (1, 2, 3, 4, 7, 10, 64, 1000)] + [
        "٠١٢٣٤٥٦٧٨٩", "१२३४५", "½¾²³", "3.14159e-10", "0x1F600", "1,234,567.89"]


def soup(rng):
    blocks = [(0x20, 0x7E), (0xA0, 0x24F), (0x370, 0x3FF), (0x400, 0x4FF), (0x590, 0x6FF), (0x900, 0x97F),
              (0x2000, 0x206F), (0x2100, 0x22FF), (0x3040, 0x30FF), (0x4E00, 0x4FFF), (0xAC00, 0xACFF),
              (0x1F300, 0x1F6FF), (0x300, 0x36F), (0xFF00, 0xFFEF)]
    out = []
    for _ in range(80):
        chars = []
        for _ in range(rng.randint(1, 80)):
            lo, hi = rng.choice(blocks)
            chars.append(chr(rng.randint(lo, hi)))
        out.append("".join(chars))
    return out


def mixtures(rng, pool):
    return ["".join(rng.choice(pool) for _ in range(rng.randint(2, 6))) for _ in range(40)]


def main():
    rng = random.Random(20261216)
    base = CODE + PROSE + CJK + EMOJI + SPECIAL + ESCAPES + whitespace_texts(rng) + digit_texts(rng)
    texts = [""] + base + soup(rng) + mixtures(rng, base)
    enc = reference_tokenizers.tiktoken_o200k()
    cases = [{"text": t, "count": len(enc.encode_ordinary(t))} for t in texts]
    path = os.path.join(os.path.dirname(__file__), "..", "tests", "data", "token_counts.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump({"reference": "tiktoken o200k_base encode_ordinary", "cases": cases}, f, ensure_ascii=False, indent=0)
    print(f"{len(cases)} cases written to {path}")


if __name__ == "__main__":
    main()
