"""``python -m vorlaken_cli``: the same as the console script ``vorlaken``.

(``python -m vorlaken`` cannot be: ``vorlaken`` is the extension module itself, whose namespace
holds exactly what the extension binds, so the tool lives in a package of its own.)
"""

from .cli import run

if __name__ == "__main__":
    run()
