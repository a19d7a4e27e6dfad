"""libtorrent's Python binding as the tests' reference client, called in a child process.

Debian's python3-libtorrent imports only into Debian's own ``/usr/bin/python3`` (the
interpreter it was built for), not into the interpreters the suite runs on, so every call here
runs a snippet in that interpreter (``VORLAKEN_LIBTORRENT_PYTHON`` names another) and gets its
answer back as JSON:

- ``require_libtorrent()``: skip the calling test without it (fail, when
  ``VORLAKEN_REQUIRE_CLIENTS`` is set, as the project's scripts set it);
- ``read_torrents(paths)``: what libtorrent makes of each torrent file: its info-hashes,
  ``make_magnet_uri``, name, files, pieces, trackers, web seeds and the rest, or the reason it
  refuses the file;
- ``make_torrent(content, out, ...)``: a v1, v2 or hybrid torrent of a file or directory,
  made with ``create_torrent`` and ``set_piece_hashes``;
- ``check_torrents(pairs)``: the pieces that libtorrent's own check of the data finds bad;
- ``run_libtorrent(code, **args)``: any other snippet, which finds ``ARGS`` and the helpers of
  ``PRELUDE`` (``facts``, ``local_session``, ``check``) and sets ``RESULT``; ``command(code,
  **args)`` is the child's command line and input, for the benchmark, which times it whole.

Everything stays on this machine: torrents are made and read without a session, and a snippet
that needs one takes ``local_session()``, which listens on 127.0.0.1 only, with DHT, local
service discovery, UPnP and NAT-PMP off; a torrent is checked with its trackers and web seeds
taken out (keys outside the info dictionary, so its info-hashes stay the same), in upload mode,
stopping once checked.

The benchmark imports this module too, without pytest.
"""

import json
import os
import shutil
import subprocess
import textwrap

LT_PYTHON = os.environ.get("VORLAKEN_LIBTORRENT_PYTHON", "/usr/bin/python3")
# The client is not under test: a sanitizer runtime that the test run preloads for the module
# stays out of it.
CLIENT_ENV = {k: v for k, v in os.environ.items()
              if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS", "PYTHONMALLOC",
                           "PYTHONPATH", "PYTHONHOME")}

PRELUDE = '''
import json, sys, time
import libtorrent as lt

ARGS = json.loads(sys.stdin.read())


def facts(ti):
    """What libtorrent reads from a torrent_info, as JSON-ready values."""
    fs = ti.files()
    hashes = ti.info_hashes()
    return {
        "v1": str(hashes.v1) if hashes.has_v1() else None,
        "v2": str(hashes.v2) if hashes.has_v2() else None,
        "magnet": lt.make_magnet_uri(ti),
        "name": ti.name(),
        "files": [{"path": fs.file_path(i), "size": fs.file_size(i),
                   "pad": bool(fs.file_flags(i) & lt.file_storage.flag_pad_file),
                   "symlink": bool(fs.file_flags(i) & lt.file_storage.flag_symlink)}
                  for i in range(fs.num_files())],
        "total_size": ti.total_size(),
        "piece_length": ti.piece_length(),
        "num_pieces": ti.num_pieces(),
        "private": ti.priv(),
        "comment": ti.comment(),
        "creator": ti.creator(),
        "creation_date": ti.creation_date(),
        "trackers": [[t.url, t.tier] for t in ti.trackers()],
        "web_seeds": [w["url"] for w in ti.web_seeds()],
    }


def local_session(alert_mask=0):
    """A session that reaches nothing beyond this machine."""
    return lt.session({
        "listen_interfaces": "127.0.0.1:0",
        "enable_dht": False, "enable_lsd": False,
        "enable_upnp": False, "enable_natpmp": False,
        "alert_mask": alert_mask,
    })


def check(torrent, save_path, timeout=120):
    """{"bad": the pieces libtorrent's check of the data finds bad, "pieces": how many there
    are}, or {"error": why} when a file error stopped the check."""
    meta = lt.bdecode(open(torrent, "rb").read())
    for key in (b"announce", b"announce-list", b"url-list", b"httpseeds", b"nodes"):
        meta.pop(key, None)
    category = lt.alert.category_t
    session = local_session(category.status_notification | category.error_notification
                            | category.storage_notification)
    atp = lt.add_torrent_params()
    atp.ti = lt.torrent_info(meta)
    atp.save_path = save_path
    atp.flags = ((atp.flags | lt.torrent_flags.stop_when_ready | lt.torrent_flags.upload_mode)
                 & ~lt.torrent_flags.auto_managed & ~lt.torrent_flags.paused)
    handle = session.add_torrent(atp)
    deadline = time.time() + timeout
    while time.time() < deadline:
        session.wait_for_alert(100)
        for a in session.pop_alerts():
            if isinstance(a, (lt.file_error_alert, lt.torrent_error_alert)):
                # A directory where a file belongs, say: libtorrent stops the check there.
                return {"error": a.message()}
            if isinstance(a, lt.torrent_checked_alert):
                status = handle.status()
                return {"bad": [i for i, have in enumerate(status.pieces) if not have],
                        "pieces": len(status.pieces)}
    raise SystemExit("libtorrent did not finish checking in time")


RESULT = None
'''

READ = '''
RESULT = []
for path in ARGS["paths"]:
    try:
        RESULT.append(facts(lt.torrent_info(path)))
    except RuntimeError as e:
        RESULT.append({"error": str(e)})
'''

MAKE = '''
import os
fs = lt.file_storage()
lt.add_files(fs, ARGS["content"])
flags = {"v1": lt.create_torrent.v1_only, "v2": lt.create_torrent.v2_only, "hybrid": 0}
flags = flags[ARGS["version"]]
for name in ARGS["flags"]:
    flags |= getattr(lt.create_torrent, name)
ct = lt.create_torrent(fs, ARGS["piece_length"], flags=flags)
for tier, urls in enumerate(ARGS["trackers"]):
    for url in urls:
        ct.add_tracker(url, tier)
for url in ARGS["web_seeds"]:
    ct.add_url_seed(url)
ct.set_priv(ARGS["private"])
if ARGS["comment"] is not None:
    ct.set_comment(ARGS["comment"])
if ARGS["creator"] is not None:
    ct.set_creator(ARGS["creator"])
lt.set_piece_hashes(ct, os.path.dirname(os.path.abspath(ARGS["content"])))
with open(ARGS["out"], "wb") as f:
    f.write(lt.bencode(ct.generate()))
'''

CHECK = '''
RESULT = [check(torrent, save_path) for torrent, save_path in ARGS["pairs"]]
'''


def libtorrent_missing():
    """Why libtorrent cannot be called here, or None."""
    if shutil.which(LT_PYTHON) is None:
        return f"{LT_PYTHON} is not there"
    proc = subprocess.run([LT_PYTHON, "-c", "import libtorrent"], env=CLIENT_ENV,
                          capture_output=True, timeout=60)
    if proc.returncode != 0:
        return f"{LT_PYTHON} cannot import libtorrent (Debian package python3-libtorrent)"
    return None


_missing = []


def require_libtorrent():
    """Skip the calling test when libtorrent cannot be called, or fail when the project's
    scripts require every client."""
    import pytest  # only here: the benchmark uses this module without pytest

    if not _missing:
        _missing.append(libtorrent_missing())
    if _missing[0] is not None:
        if os.environ.get("VORLAKEN_REQUIRE_CLIENTS"):
            pytest.fail(f"VORLAKEN_REQUIRE_CLIENTS is set, but {_missing[0]}")
        pytest.skip(_missing[0])


def command(code, **args):
    """(argv, standard input) of a child that runs ``code`` after PRELUDE in libtorrent's
    interpreter with ``args`` as ARGS, and prints RESULT as JSON on its last line. Paths among
    the arguments, alone or in lists, become strings."""
    def plain(v):
        if isinstance(v, os.PathLike):
            return os.fspath(v)
        if isinstance(v, (list, tuple)):
            return [plain(x) for x in v]
        return v

    return ([LT_PYTHON, "-c", PRELUDE + textwrap.dedent(code) + "\nprint(json.dumps(RESULT))"],
            json.dumps({k: plain(v) for k, v in args.items()}))


def run_libtorrent(code, **args):
    """RESULT of ``code`` run after PRELUDE in libtorrent's interpreter, with ``args`` as
    ARGS (both through JSON)."""
    require_libtorrent()
    argv, given = command(code, **args)
    proc = subprocess.run(argv, input=given, env=CLIENT_ENV, capture_output=True, text=True,
                          timeout=600)
    if proc.returncode != 0:
        raise AssertionError(f"libtorrent child failed:\n{proc.stderr}")
    return json.loads(proc.stdout.splitlines()[-1])


def read_torrents(paths):
    """For each torrent file, libtorrent's facts (see PRELUDE) or {"error": its reason}."""
    return run_libtorrent(READ, paths=list(paths))


def make_torrent(content, out, **options):
    """Make the torrent ``out`` of the file or directory ``content`` with libtorrent; the
    options are those of ``make_arguments``."""
    run_libtorrent(MAKE, **make_arguments(content, out, **options))


def make_arguments(content, out, *, version="v1", piece_length=16384, trackers=(),
                   web_seeds=(), private=False, comment=None, creator=None, flags=()):
    """The ARGS of MAKE. ``version``: "v1", "v2" or "hybrid"; ``trackers``: tiers, each a list
    of URLs; ``flags``: names of ``create_torrent`` flags (such as
    "canonical_files_no_tail_padding")."""
    return dict(content=content, out=out, version=version, piece_length=piece_length,
                trackers=[list(t) for t in trackers], web_seeds=list(web_seeds),
                private=private, comment=comment, creator=creator, flags=list(flags))


def check_torrents(pairs):
    """For each (torrent file, save path), what libtorrent's check of the data finds:
    {"bad": the index of every piece that fails, "pieces": how many there are}, or
    {"error": why} when a file error stopped the check; all in one child, a session each."""
    return run_libtorrent(CHECK, pairs=[list(p) for p in pairs])
