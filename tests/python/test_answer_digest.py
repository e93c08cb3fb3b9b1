"""The answers of every scoring mode on one small fixture, pinned by a digest
of their fragments (path, lines, kind, symbol, role, order) and of every
scored fragment's relevance to four decimals. Work that only makes a stage
faster must leave each digest as it is; a change that alters answers on
purpose updates the table. A second call, with the token cache the first left
on disk, gives the same answer."""
import hashlib
import json
import os

import pytest

import _tavolin
from repo_support import commit, git

EXPECTED = {
    "ppr": "34a51316ca0accff",
    "ego": "83c44a89d3968a30",
    "bm25": "210f28658ace06ed",
    "rrf": "47f0b44ea9036bbc",
    "pit": "e9aafb1c453d2603",
}

FILES_BASE = {
    "shop/prices.py": (
        "from shop.tax import rate_for\n\n\n"
        "def net_price(amount, region):\n    return amount * (1 + rate_for(region))\n\n\n"
        "def discounted(amount, share):\n    return amount * (1 - share)\n"),
    "shop/tax.py": "RATES = {'eu': 0.2, 'us': 0.07}\n\n\ndef rate_for(region):\n    return RATES.get(region, 0.0)\n",
    "shop/cart.py": (
        "from shop.prices import net_price, discounted\n\n\n"
        "class Cart:\n    def __init__(self, region):\n        self.region = region\n        self.items = []\n\n"
        "    def add(self, amount):\n        self.items.append(amount)\n\n"
        "    def total(self):\n        return sum(net_price(a, self.region) for a in self.items)\n\n"
        "    def sale_total(self, share):\n        return discounted(self.total(), share)\n"),
    "tests/test_prices.py": (
        "from shop.prices import net_price\n\n\n"
        "def test_net_price():\n    assert net_price(100, 'us') == 107\n"),
    "README.md": "# Shop\n\nNet prices come from `net_price`, taxes from `rate_for`.\n",
    "svc/ledger.go": (
        "package svc\n\nimport \"fmt\"\n\n// Ledger keeps entries.\ntype Ledger struct {\n\tEntries []int\n}\n\n"
        "// Add records one entry.\nfunc (l *Ledger) Add(v int) {\n\tl.Entries = append(l.Entries, v)\n}\n\n"
        "// Report prints the sum.\nfunc Report(l *Ledger) string {\n\treturn fmt.Sprint(Sum(l.Entries))\n}\n"),
    "svc/sum.go": "package svc\n\n// Sum adds the values.\nfunc Sum(vs []int) int {\n\tt := 0\n\tfor _, v := range vs {\n\t\tt += v\n\t}\n\treturn t\n}\n",
    "web/format.ts": (
        "export function formatPrice(value: number): string {\n  return value.toFixed(2);\n}\n\n"
        "export function formatTotal(values: number[]): string {\n  return formatPrice(values.reduce((a, b) => a + b, 0));\n}\n"),
    "web/view.ts": (
        "import { formatTotal } from './format';\n\n"
        "export function render(values: number[]): string {\n  return `<b>${formatTotal(values)}</b>`;\n}\n"),
}
FILES_HEAD = {
    "shop/prices.py": (
        "from shop.tax import rate_for\n\n\n"
        "def net_price(amount, region):\n    taxed = amount * (1 + rate_for(region))\n    return round(taxed, 2)\n\n\n"
        "def discounted(amount, share):\n    return amount * (1 - share)\n"),
    "svc/sum.go": "package svc\n\n// Sum adds the values.\nfunc Sum(vs []int) int {\n\tt := 0\n\tfor _, v := range vs {\n\t\tt += v * 1\n\t}\n\treturn t\n}\n",
}


@pytest.fixture(scope="module")
def shop(tmp_path_factory):
    root = tmp_path_factory.mktemp("digest") / "shop"
    root.mkdir()
    git(root, "init", "-q", "-b", "main")
    # Fixed dates keep the commit ids, and so the digests, the same on every run.
    commit(root, FILES_BASE, "Base", when=1700003600)
    commit(root, FILES_HEAD, "Round net prices and count sums\n\nBoth paths change together.",
           when=1700007200)
    return root


def answer_text(root, mode, scratch):
    dump = scratch / f"{mode}.jsonl"
    os.environ["TAVOLIN_PROVENANCE_DUMP"] = str(dump)
    try:
        result = _tavolin.build_diff_context(str(root), "HEAD~1..HEAD", budget_tokens=2000, scoring_mode=mode)
    finally:
        del os.environ["TAVOLIN_PROVENANCE_DUMP"]
    lines = [f"F {f['path']} {f['lines']} {f.get('kind')} {f.get('symbol')} {f.get('role')}"
             for f in result["fragments"]]
    with open(dump) as records:
        for record in map(json.loads, records):
            lines.append(f"D {os.path.relpath(record['path'], root)} {record['start']}-{record['end']} "
                         f"{record['relevance']:.4f} {record['selected']}")
    return "\n".join(lines)


def digest(text):
    return hashlib.sha256(text.encode()).hexdigest()[:16]


@pytest.mark.parametrize("mode", sorted(EXPECTED))
def test_answers_keep_their_digest(shop, mode, tmp_path, monkeypatch):
    monkeypatch.setenv("TAVOLIN_TOKEN_CACHE_DIR", str(tmp_path / "tokens"))
    monkeypatch.setenv("TAVOLIN_CACHE_DIR", str(tmp_path / "cache"))
    cold = answer_text(shop, mode, tmp_path)
    warm = answer_text(shop, mode, tmp_path)
    assert warm == cold
    assert digest(cold) == EXPECTED[mode], cold
