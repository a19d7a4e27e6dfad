"""The SHA-256 merkle trees of v2 torrents, over 16 KiB blocks of each file.

A file's tree has a leaf per block, the last block possibly short, and as many leaves of 32
zero bytes after them as make the count a power of two. The root of a file that fits in one
piece is its ``pieces root`` and nothing more is stored; for a longer file, the layer where one
hash covers one piece is its entry in ``piece layers``, the last piece's subtree padded with zero
leaves like the rest.
"""

import hashlib

BLOCK = 16 * 1024
HASH_SIZE = 32

_sha256 = hashlib.sha256
# _PADS[h]: the root of a subtree of height h whose leaves are all zero.
_PADS = [bytes(HASH_SIZE)]
for _ in range(64):
    _PADS.append(_sha256(_PADS[-1] * 2).digest())


def pad_hash(height):
    return _PADS[height]


def width(n):
    """The smallest power of two at least n (and at least 1)."""
    return 1 << max(n - 1, 0).bit_length()


def root(nodes, leaves, height=0):
    """The root over ``nodes`` at ``height`` above the leaves, in a tree ``leaves`` wide there.

    ``leaves`` is a power of two no smaller than ``len(nodes)``; the missing nodes on the right
    are roots of all-zero subtrees.
    """
    level = list(nodes)
    while leaves > 1:
        if len(level) % 2:
            level.append(_PADS[height])
        joined = b"".join(level)
        level = [_sha256(joined[i:i + 2 * HASH_SIZE]).digest()
                 for i in range(0, len(joined), 2 * HASH_SIZE)]
        leaves //= 2
        height += 1
    return level[0]


def blocks_per_piece(piece_length):
    return piece_length // BLOCK


def piece_height(piece_length):
    return blocks_per_piece(piece_length).bit_length() - 1


def piece_root(leaf_hashes, piece_length, file_length):
    """The hash that stands for one piece of a file.

    For a file longer than a piece, the root of the piece's subtree (as ``piece layers`` holds
    it); for a file of one piece at most, the root of the file's own tree, which is narrower
    than a piece when the file is shorter.
    """
    if file_length > piece_length:
        return root(leaf_hashes, blocks_per_piece(piece_length))
    return root(leaf_hashes, width(len(leaf_hashes)))


def file_root(piece_hashes, piece_length, file_length):
    """A file's ``pieces root`` from the hashes of its pieces (as piece_root gives them)."""
    if file_length <= piece_length:
        return piece_hashes[0]
    return root(piece_hashes, width(len(piece_hashes)), piece_height(piece_length))


def layer_hashes(layer):
    """The hashes of a ``piece layers`` value, or None when its length is no multiple of 32."""
    if len(layer) % HASH_SIZE:
        return None
    return [layer[i:i + HASH_SIZE] for i in range(0, len(layer), HASH_SIZE)]
