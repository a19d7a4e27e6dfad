"""The README's examples: its Python sessions and its shell commands must run as shown, from
the repository, with what the installed package provides."""

import os
import subprocess
import sys
from pathlib import Path

import pytest


REPO_ROOT = Path(__file__).resolve().parent.parent
README = REPO_ROOT / "README.md"


# The README shows what 3.12 and later print. Before 3.12 an OrderedDict's repr was a list of
# pairs; these are the same examples' outputs as 3.11 prints them.
BEFORE_3_12 = {
    "OrderedDict({b'foo': [1]})": "OrderedDict([(b'foo', [1])])",
    "OrderedDict({b'pi': 3.25, b'small': [1e-05, 2]})":
        "OrderedDict([(b'pi', 3.25), (b'small', [1e-05, 2])])",
}


def test_python_examples_run_as_shown(tmp_path):
    text = README.read_text()
    for shown, before in BEFORE_3_12.items():
        assert text.count("\n" + shown + "\n") == 1, shown
        if sys.version_info < (3, 12):
            text = text.replace("\n" + shown + "\n", "\n" + before + "\n")
    examples = tmp_path / "README.md"
    examples.write_text(text)
    (tmp_path / "examples").symlink_to(REPO_ROOT / "examples")  # the paths the examples use
    # In a child interpreter: the examples change the module's tables as they go.
    proc = subprocess.run(
        [sys.executable, "-m", "doctest", str(examples)], cwd=tmp_path, capture_output=True,
        text=True, timeout=120,
    )
    assert proc.returncode == 0, proc.stdout + proc.stderr


def shell_examples():
    """(command, the output shown under it) of every `$ ` line in the README's indented
    blocks."""
    lines = README.read_text().splitlines()
    examples = []
    for i, line in enumerate(lines):
        if line.startswith("    $ "):
            shown = []
            for after in lines[i + 1:]:
                if not after.startswith("    ") or after.startswith("    $ "):
                    break
                shown.append(after[4:])
            examples.append(pytest.param(line[6:], shown, id=line[6:40]))
    return examples


@pytest.mark.skipif(sys.platform == "win32", reason="the README's commands are POSIX shell")
@pytest.mark.parametrize("command, shown", shell_examples())
def test_shell_examples_run_as_written(command, shown):
    # From the repository root, with the environment's console script and interpreter first on
    # PATH, as after `source .venv/bin/activate`; standard error in line with the output.
    bindir = str(Path(sys.executable).parent)
    env = dict(os.environ, PATH=bindir + os.pathsep + os.environ.get("PATH", ""))
    proc = subprocess.run(["bash", "-c", f"{{ {command}\n}} 2>&1"], cwd=REPO_ROOT, env=env,
                          capture_output=True, text=True, timeout=120)
    assert proc.stdout.splitlines() == shown
