"""The ``vorlaken`` command, and the Python API beneath it: read, make and verify torrents,
magnet links, canonical bencode.

    vorlaken show FILE...             summary of torrents, with info-hashes and magnet links
    vorlaken magnet FILE...           the magnet link of each torrent
    vorlaken dump FILE...             the decoded value as JSON
    vorlaken encode FILE              JSON in the form that dump writes, back to bencode
    vorlaken check FILE...            whether each input is canonical bencode, and where not
    vorlaken create PATH              a v1, v2 or hybrid torrent of a file or a directory
    vorlaken verify TORRENT PATH      the data at PATH checked against TORRENT

The API (each name imported when first used, so that a command costs only its own imports):

- ``read_torrent(data)``, ``load_torrent(path)``: a metainfo file as a ``Torrent`` (its files
  as ``TorrentFile``, what clients would refuse as ``Problem``); ``magnet_link(torrent)``;
- ``canonical_fault(data)``, ``reader_fault(data)``: where bytes leave canonical bencode or
  stop the module's readers;
- ``main(argv, stdin, stdout, stderr)``: a whole command line, returning its exit status;
  ``run()``: the console script;
- ``vorlaken_cli.api``: making torrents (``create_torrent``) and checking data against them
  (``verify_torrent``), beneath ``create`` and ``verify``.

This lives in a package of its own so that the extension's namespace stays exactly what the
extension itself binds. The parts: ``torrent`` (the reading model), ``magnet``, ``canonical``,
``jsonform`` (the JSON form of dump and encode), ``inputs`` (reading FILE arguments),
``console`` (standard streams, messages, exit statuses), ``text`` (values as people read
them), ``commands/`` (one module per command) and ``cli`` (the parser, main and run); for
making and verifying, ``content`` (the files under a path), ``hashing`` (pieces hashed on a
pool of threads), ``merkle`` (v2 trees), ``create`` (the metainfo), ``verify`` (the check and
its report), ``progress`` (the progress bar) and ``api``.
"""

_EXPORTS = {
    "read_torrent": "torrent", "load_torrent": "torrent", "Torrent": "torrent",
    "TorrentFile": "torrent", "Problem": "torrent",
    "magnet_link": "magnet",
    "canonical_fault": "canonical", "reader_fault": "canonical",
    "main": "cli", "run": "cli",
}

__all__ = sorted(_EXPORTS)


def __getattr__(name):
    module = _EXPORTS.get(name)
    if module is None:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    import importlib

    value = getattr(importlib.import_module(f"{__name__}.{module}"), name)
    globals()[name] = value
    return value


def __dir__():
    return sorted(set(globals()) | set(_EXPORTS))
