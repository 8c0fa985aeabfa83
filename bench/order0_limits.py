"""Order-0 limits of a file: its byte entropy H0 and the length of an optimal Huffman code.

Both are what an order-0 coder can reach at best on the whole file: H0 for an arithmetic coder
with exact probabilities, HUF for a static Huffman code (the code table itself not counted).
"""

import collections
import heapq
import math

CHUNK = 1 << 20


def byte_histogram(path):
    """Counts of each of the 256 byte values in the file, as a list of 256 integers."""
    counter = collections.Counter()
    with open(path, "rb") as f:
        while True:
            chunk = f.read(CHUNK)
            if not chunk:
                break
            counter.update(chunk)
    return [counter.get(b, 0) for b in range(256)]


def entropy_bits(counts):
    """Total order-0 entropy of the data in bits: sum of -n_i * log2(n_i / n)."""
    total = sum(counts)
    if total == 0:
        return 0.0
    return sum(-n * math.log2(n / total) for n in counts if n)


def huffman_bits(counts):
    """Total length in bits of the data coded with an optimal order-0 prefix code.

    Each merge of the two lightest subtrees adds one bit to every symbol below them, so the
    total is the sum of the merged weights. A file of one distinct byte value still needs one
    bit per byte: a prefix code has no empty codeword.
    """
    weights = [n for n in counts if n]
    if not weights:
        return 0
    if len(weights) == 1:
        return weights[0]
    heapq.heapify(weights)
    total = 0
    while len(weights) > 1:
        merged = heapq.heappop(weights) + heapq.heappop(weights)
        total += merged
        heapq.heappush(weights, merged)
    return total


def limits_in_bytes(counts):
    """(H0, HUF) of the data in whole bytes, each rounded up."""
    return math.ceil(entropy_bits(counts) / 8), (huffman_bits(counts) + 7) // 8
