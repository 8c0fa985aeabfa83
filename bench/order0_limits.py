"""The length of an optimal Huffman code of a file's bytes: what a static order-0 Huffman coder
can reach at best on the whole file (the code table itself not counted). The other order-0 limit,
the entropy H0, is packbench-cli's (h0_bits_per_byte in its JSON).
"""

import collections
import heapq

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


def huffman_bytes(counts):
    """huffman_bits in whole bytes, rounded up."""
    return (huffman_bits(counts) + 7) // 8
