import shutil
import subprocess
import sys

import pytest

import vorlaken


# The dynamic symbols on ELF, the external ones on Mach-O (where C names take a leading "_").
# A Windows DLL exports only what is marked for export, and PyMODINIT_FUNC marks the init function
# alone: there is no list to read without the toolchain's own dumper.
@pytest.mark.skipif(sys.platform == "win32", reason="exports of a DLL are marked, not listed")
@pytest.mark.skipif(shutil.which("nm") is None, reason="needs nm")
def test_init_entry_point_is_the_only_exported_symbol():
    darwin = sys.platform == "darwin"
    flags = ["-g", "-U"] if darwin else ["-D", "--defined-only"]
    out = subprocess.run(
        ["nm", *flags, vorlaken.__file__], check=True, capture_output=True, text=True,
    ).stdout
    symbols = [line.split()[-1] for line in out.splitlines() if line.strip()]
    assert symbols == ["_PyInit_vorlaken" if darwin else "PyInit_vorlaken"]
