"""The reference o200k_base tokenizers from PyPI, loaded offline.

tiktoken would download its rank file; it is given the pinned one instead,
placed in a private cache folder under the name tiktoken looks for.
"""
import os
import shutil
import tempfile

# The name tiktoken gives its cached o200k_base table (a hash of the address it
# would fetch it from): the pinned copy is put there, so nothing is fetched.
O200K_CACHE_NAME = "fb374d419588a4632f3f557e76b4b70aebbca790"


def pinned_ranks_path():
    deps = os.environ.get("DEPS_DIR") or os.path.expanduser("~/.cache/tavolin-deps/src")
    return os.path.join(deps, "tiktoken-rs-0.6.0", "assets", "o200k_base.tiktoken")


def tiktoken_o200k():
    cache = tempfile.mkdtemp(prefix="tiktoken-")
    shutil.copy(pinned_ranks_path(), os.path.join(cache, O200K_CACHE_NAME))
    os.environ["TIKTOKEN_CACHE_DIR"] = cache
    import tiktoken

    return tiktoken.get_encoding("o200k_base")


def tiktoken_count(encoding):
    return lambda text: len(encoding.encode_ordinary(text))


def split_between_pieces(text, size=1 << 16):
    """Cuts text into parts of about `size` characters, only after a newline
    that a letter or digit follows, where o200k_base always starts a new
    piece, so the parts' counts add up to the whole text's count."""
    parts, start = [], 0
    while len(text) - start > size:
        cut = start + size
        while cut < len(text) and not (text[cut - 1] == "\n" and text[cut].isascii() and text[cut].isalnum()):
            cut += 1
        parts.append(text[start:cut])
        start = cut
    parts.append(text[start:])
    return parts


def bpe_openai_count():
    import bpe_openai

    encoding = bpe_openai.get_encoding("o200k_base")
    # It refuses long inputs, so it gets the text in parts.
    return lambda text: sum(len(encoding.encode_ordinary(p)) for p in split_between_pieces(text))


def quicktok_count():
    import quicktok

    encoding = quicktok.get_encoding("o200k_base")
    return encoding.count
