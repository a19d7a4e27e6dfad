"""Checks the cibuildwheel configuration in pyproject.toml: the builds it selects on each
platform, exactly, as cibuildwheel itself lists them (which also refuses options it does not
know), and the settings those builds depend on.

    wheel-config.py CIBUILDWHEEL
"""

import os
import subprocess
import sys
import tomllib
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
PYTHONS = ("cp311", "cp312", "cp313")
EXPECTED = {
    # manylinux2014 and musllinux, on Intel and ARM
    "linux": {f"{py}-{libc}_{arch}" for py in PYTHONS
              for libc in ("manylinux", "musllinux") for arch in ("x86_64", "aarch64")},
    # a wheel each for Intel and Apple silicon
    "macos": {f"{py}-macosx_{arch}" for py in PYTHONS for arch in ("x86_64", "arm64")},
    # 64-bit only
    "windows": {f"{py}-win_amd64" for py in PYTHONS},
}


def identifiers(cibuildwheel, platform):
    # Only the configuration file counts: no CIBW_ variable of the caller's may change it.
    env = {k: v for k, v in os.environ.items() if not k.startswith("CIBW_")}
    out = subprocess.run(
        [cibuildwheel, "--print-build-identifiers", "--platform", platform],
        cwd=ROOT, env=env, capture_output=True, text=True,
    )
    if out.returncode != 0:
        sys.exit(f"cibuildwheel refuses the configuration for {platform}:\n{out.stderr}")
    return out.stdout.split()


def main(cibuildwheel):
    config = tomllib.loads((ROOT / "pyproject.toml").read_text())["tool"]["cibuildwheel"]
    problems = []
    for key, want in {
        "manylinux-x86_64-image": "manylinux2014",
        "manylinux-aarch64-image": "manylinux2014",
        "musllinux-x86_64-image": "musllinux_1_2",
        "musllinux-aarch64-image": "musllinux_1_2",
        "test-extras": ["test"],
    }.items():
        if config.get(key) != want:
            problems.append(f"{key} is {config.get(key)!r}, not {want!r}")
    command = config.get("test-command", "")
    if not command.startswith("pytest {project}/tests"):
        problems.append(f"test-command {command!r} does not run the test suite")
    for platform, want in EXPECTED.items():
        got = identifiers(cibuildwheel, platform)
        if len(got) != len(set(got)) or set(got) != want:
            problems.append(f"{platform}: builds {sorted(got)}, wanted {sorted(want)}")
        else:
            print(f"{platform}: {len(got)} builds: {' '.join(got)}")
    if problems:
        sys.exit("cibuildwheel configuration:\n  " + "\n  ".join(problems))


if __name__ == "__main__":
    main(sys.argv[1])
