"""show --json and magnet links: what scripts read from the tool.

show --json writes one JSON object per torrent, each on a line of its own; byte strings that
are not UTF-8 take dump's {"$hex": ...} form. Magnet links follow BEP 9 and BEP 52; that they
agree with libtorrent's is checked on real torrents in test_clients.py.
"""

import hashlib
import json
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

import pytest

import vorlaken
from test_cli import HYBRID, V1_MULTI, V2_LAYERS, V2_ONLY, run, torrent

SAMPLE = Path(__file__).resolve().parent.parent / "examples" / "sample.torrent"


def show_json(*argv, stdin=b""):
    code, out, err = run("show", "--json", *argv, stdin=stdin)
    return code, [json.loads(line) for line in out.decode().splitlines()], err


def test_json_of_the_sample():
    code, (doc,), err = show_json(str(SAMPLE))
    assert (code, err) == (0, "")
    info = vorlaken.bdecode(SAMPLE.read_bytes())[b"info"]
    assert doc == {
        "file": str(SAMPLE),
        "name": "vorlaken-sample",
        "format": "v1",
        "info_hash_v1": hashlib.sha1(vorlaken.bencode(info)).hexdigest(),
        "info_hash_v2": None,
        "magnet": doc["magnet"],
        "total_size": 40146,
        "file_count": 3,
        "piece_length": 32768,
        "piece_count": 2,
        "private": False,
        "creation_date": doc["creation_date"],
        "created_by": "mktorrent 1.1",
        "comment": "vorlaken sample: three small files",
        "source": None,
        "announce": "http://tracker.example.org:6969/announce",
        "announce_list": [["http://tracker.example.org:6969/announce"],
                          ["udp://backup.example.net:1337/announce"]],
        "trackers": [["http://tracker.example.org:6969/announce"],
                     ["udp://backup.example.net:1337/announce"]],
        "web_seeds": ["https://seed.example.org/files/"],
        "files": [
            {"path": ["vorlaken-sample", "README.txt"], "size": 53, "padding": False,
             "symlink": False, "executable": False, "hidden": False},
            {"path": ["vorlaken-sample", "data", "pattern.bin"], "size": 40000,
             "padding": False, "symlink": False, "executable": False, "hidden": False},
            {"path": ["vorlaken-sample", "docs", "format.txt"], "size": 93, "padding": False,
             "symlink": False, "executable": False, "hidden": False},
        ],
        "canonical": True,
        "reencoded_info_hash_v1": None,
        "reencoded_info_hash_v2": None,
        "warnings": [],
    }
    assert doc["magnet"].startswith(f"magnet:?xt=urn:btih:{doc['info_hash_v1']}&dn=")
    assert isinstance(doc["creation_date"], int)


def test_json_file_list_with_padding_links_flags_and_roots():
    info = {**HYBRID, b"files": [
        {b"length": 0, b"path": [b"c"]},
        {b"length": 5, b"path": [b"dir", b"a.txt"], b"attr": b"xh"},
        {b"length": 65531, b"path": [b".pad", b"65531"], b"attr": b"p"},
        {b"length": 70000, b"path": [b"dir", b"b.bin"]},
    ]}
    code, (doc,), err = show_json("-", stdin=torrent(info, piece_layers=V2_LAYERS))
    assert (code, err) == (0, "")
    assert doc["format"] == "hybrid"
    assert doc["info_hash_v2"] == hashlib.sha256(vorlaken.bencode(info)).hexdigest()
    assert doc["file_count"] == 3 and doc["total_size"] == 70005
    assert [(f["path"], f["size"], f["padding"], f["executable"], f["hidden"],
             f.get("pieces_root")) for f in doc["files"]] == [
        (["root", "c"], 0, False, False, False, None),
        (["root", "dir", "a.txt"], 5, False, True, True, "a1" * 32),
        (["root", ".pad", "65531"], 65531, True, False, False, None),
        (["root", "dir", "b.bin"], 70000, False, False, False, "c0" * 32),
    ]

    links = {**V1_MULTI, b"files": [
        {b"length": 10, b"path": [b"real"]},
        {b"length": 0, b"path": [b"link"], b"attr": b"l", b"symlink path": [b"real"]},
    ]}
    code, (doc,), err = show_json("-", stdin=torrent({**links, b"pieces": b"\x02" * 20}))
    assert (code, err) == (0, "")
    assert doc["files"][1] == {"path": ["album", "link"], "size": 0, "padding": False,
                               "symlink": True, "symlink_path": ["real"], "executable": False,
                               "hidden": False}
    code, out, _ = run("show", "-", stdin=torrent({**links, b"pieces": b"\x02" * 20}))
    assert out.decode().endswith("files:\n  album/real (10 B)\n  album/link -> real "
                                 "(symbolic link)\n")


def test_json_bytes_that_are_not_utf8_take_dumps_form():
    info = {b"name": b"caf\xe9", b"piece length": 16384, b"pieces": b"\x01" * 20,
            b"files": [{b"length": 1, b"path": [b"\xff", b"ok"]}]}
    code, (doc,), _ = show_json("-", stdin=torrent(info, comment=b"\x80"))
    assert code == 0
    assert doc["name"] == {"$hex": "636166e9"}
    assert doc["comment"] == {"$hex": "80"}
    assert doc["files"][0]["path"] == [{"$hex": "636166e9"}, {"$hex": "ff"}, "ok"]
    assert "dn=caf%E9" in doc["magnet"]
    code, out, _ = run("show", "-", stdin=torrent(info, comment=b"\x80"))
    assert "name:          caf\\xe9\n" in out.decode()
    assert "  caf\\xe9/\\xff/ok (1 B)\n" in out.decode()


def test_json_carries_the_warnings_too():
    data = torrent({**V1_MULTI, b"piece length": 16384, b"pieces": b"\x01" * 20,
                    b"files": [{b"length": 7, b"path": [b"..", b"x"]}]}, comment=5)
    code, (doc,), err = show_json("-", stdin=data)
    assert code == 0
    assert doc["warnings"] == [
        {"field": "info.files[0].path[0]", "message": "the component '..' leads outside the "
         "torrent or nowhere: clients drop or refuse it"},
        {"field": "comment", "message": "is the integer 5, not a byte string: left out"},
    ]
    assert [line.split(": ", 2)[2] for line in err.splitlines()] == [
        f"{w['field']}: {w['message']}" for w in doc["warnings"]]


def test_json_of_several_files_is_one_line_each(tmp_path):
    bad = tmp_path / "bad.torrent"
    bad.write_bytes(b"i1e")
    code, docs, err = show_json(str(SAMPLE), str(bad), "-", stdin=torrent(V2_ONLY,
                                                                        piece_layers=V2_LAYERS))
    assert code == 2
    assert [d["file"] for d in docs] == [str(SAMPLE), None]
    assert [d["format"] for d in docs] == ["v1", "v2"]
    assert err == f"vorlaken: {bad}: not a torrent: the file is not a dictionary\n"


# ---------------------------------------------------------------------------------------------
# Magnet links

def parsed(link):
    parts = urlsplit(link)
    assert parts.scheme == "magnet" and parts.path == ""
    return parse_qs(parts.query, keep_blank_values=True, errors="strict")


@pytest.mark.parametrize("info, xt", [
    pytest.param(V1_MULTI, ["urn:btih:{v1}"], id="v1"),
    pytest.param(V2_ONLY, ["urn:btmh:1220{v2}"], id="v2"),
    pytest.param(HYBRID, ["urn:btih:{v1}", "urn:btmh:1220{v2}"], id="hybrid"),
])
def test_magnet_exact_topics(info, xt):
    code, out, _ = run("magnet", "-", stdin=torrent(info, piece_layers=V2_LAYERS))
    assert code == 0 and out.count(b"\n") == 1
    raw = vorlaken.bencode(info)
    hashes = {"v1": hashlib.sha1(raw).hexdigest(), "v2": hashlib.sha256(raw).hexdigest()}
    assert parsed(out.decode().strip())["xt"] == [x.format(**hashes) for x in xt]


def test_magnet_trackers_web_seeds_and_name():
    data = torrent({**V1_MULTI, b"name": b"a b&c=d#e"},
                   announce=b"http://ignored.example/a",
                   announce__list=[[b"http://one.example/a?x=1&y=2", b"udp://two.example:1"],
                                   [b"http://one.example/a?x=1&y=2"], [b"http://three/"]],
                   url__list=[b"http://seed/", b"http://seed/"])
    link = run("magnet", "-", stdin=data)[1].decode().strip()
    # BEP 12: announce-list replaces announce; each tracker once, tier by tier.
    assert parsed(link) == {
        "xt": [f"urn:btih:{hashlib.sha1(vorlaken.bencode({**V1_MULTI, b'name': b'a b&c=d#e'})).hexdigest()}"],
        "dn": ["a b&c=d#e"],
        "tr": ["http://one.example/a?x=1&y=2", "udp://two.example:1", "http://three/"],
        "ws": ["http://seed/"],
    }
    assert "&dn=a%20b%26c%3Dd%23e&" in link
    # announce alone, when there is no announce-list
    link = run("magnet", "-", stdin=torrent(V1_MULTI, announce=b"http://only/"))[1].decode()
    assert parsed(link.strip())["tr"] == ["http://only/"]


def test_magnet_line_of_show_is_the_magnet_command():
    show = run("show", str(SAMPLE))[1].decode()
    magnet = run("magnet", str(SAMPLE), str(SAMPLE))[1].decode().splitlines()
    assert magnet[0] == magnet[1]
    assert f"\nmagnet:        {magnet[0]}\n" in show


def test_magnet_link_api():
    import vorlaken_cli

    t = vorlaken_cli.load_torrent(str(SAMPLE))
    assert vorlaken_cli.magnet_link(t) == run("magnet", str(SAMPLE))[1].decode().strip()
    assert t.files[1] == vorlaken_cli.TorrentFile([b"data", b"pattern.bin"], 40000)
    assert t.files[1].path == [b"data", b"pattern.bin"] and not t.files[1].padding


@pytest.mark.parametrize("info, line", [
    pytest.param({b"name": b"a\x00b", b"length": 1}, "  a\\x00b (1 B)", id="single"),
    pytest.param({b"name": b"a\x00b", b"files": [{b"length": 1, b"path": [b"c\x1b"]}]},
                 "  a\\x00b/c\\x1b (1 B)", id="multi"),
])
def test_file_list_escapes_control_characters(info, line):
    data = torrent({**info, b"piece length": 16384, b"pieces": b"\x01" * 20})
    code, out, _ = run("show", "-", stdin=data)
    assert code == 0 and out.decode().endswith(f"\nfiles:\n{line}\n")
