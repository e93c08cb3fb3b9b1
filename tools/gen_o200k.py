"""Converts the published o200k_base rank file into the blob the engine embeds.

Input: one "<base64 token> <rank>" line per token, ranks 0..N-1 in any order.
Output: b"O2K1", u32 N, u32 offsets[N + 1], then the token bytes in rank order
(all little-endian). The engine checks the header and offsets when it loads.
"""
import base64
import struct
import sys


def main(source, target):
    tokens = {}
    with open(source, "rb") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line:
                continue
            encoded, rank = line.split()
            rank = int(rank)
            if rank in tokens:
                sys.exit(f"{source}:{number}: rank {rank} appears twice")
            tokens[rank] = base64.b64decode(encoded)
    count = len(tokens)
    if sorted(tokens) != list(range(count)):
        sys.exit(f"{source}: ranks are not 0..{count - 1}")
    offsets, blob, at = [], bytearray(), 0
    for rank in range(count):
        offsets.append(at)
        blob += tokens[rank]
        at += len(tokens[rank])
    offsets.append(at)
    with open(target, "wb") as f:
        f.write(b"O2K1" + struct.pack("<I", count))
        f.write(struct.pack(f"<{count + 1}I", *offsets))
        f.write(blob)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
