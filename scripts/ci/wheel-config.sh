#!/usr/bin/env bash
# The cibuildwheel configuration, checked with the pinned cibuildwheel (see wheel-config.py).
#
#     wheel-config.sh PYTHON
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/ci/tools.sh
tools="$(tools_venv "$1")"
"$tools/python" scripts/ci/wheel-config.py "$tools/cibuildwheel"
