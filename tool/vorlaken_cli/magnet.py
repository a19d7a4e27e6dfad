"""Magnet links (BEP 9, BEP 52) for a torrent read by ``read_torrent``."""

# Bytes that stand for themselves in a query value (RFC 3986's unreserved characters); every
# other byte is percent-encoded, so that '&', '=', '#' or a byte that is not UTF-8 in a name or
# a URL cannot change what the link means.
_PLAIN = frozenset(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~")


def _quote(raw):
    if all(b in _PLAIN for b in raw):
        return raw.decode("ascii")
    return "".join(chr(b) if b in _PLAIN else f"%{b:02X}" for b in raw)


def magnet_parameters(torrent):
    """The link's (key, value) pairs in order, values as bytes before escaping: ``xt`` for each
    info-hash (``urn:btih:`` and the SHA-1 in hex for v1, ``urn:btmh:1220`` and the SHA-256 in
    hex for v2: a multihash, 0x12 for SHA-256 and 0x20 for its 32 bytes; both for a hybrid),
    ``dn`` the name, ``tr`` every tracker tier by tier, each once, and ``ws`` every web seed."""
    params = []
    if torrent.info_hash_v1 is not None:
        params.append(("xt", b"urn:btih:" + torrent.info_hash_v1.encode()))
    if torrent.info_hash_v2 is not None:
        params.append(("xt", b"urn:btmh:1220" + torrent.info_hash_v2.encode()))
    if torrent.name:
        params.append(("dn", torrent.name))
    seen = set()
    for tier in torrent.trackers:
        for url in tier:
            if url not in seen:
                seen.add(url)
                params.append(("tr", url))
    for url in dict.fromkeys(torrent.web_seeds):
        params.append(("ws", url))
    return params


def magnet_link(torrent):
    """The magnet link of ``torrent`` as text: ``magnet:?xt=...&dn=...&tr=...&ws=...``.

    Every byte of a value outside RFC 3986's unreserved characters is percent-encoded, so a
    name that is not UTF-8 keeps its bytes."""
    # An exact topic is ASCII of its own, and clients look for "urn:btih:" as it stands.
    return "magnet:?" + "&".join(f"{k}={v.decode() if k == 'xt' else _quote(v)}"
                                 for k, v in magnet_parameters(torrent))
