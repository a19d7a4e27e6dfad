#!/usr/bin/env bash
# Installs the Debian packages the checks use, when any is missing: gcc, clang and its sanitizer
# and fuzzer runtimes, the debug interpreter for the reference-leak run, valgrind, the torrent
# clients whose output the tool is compared with (libtorrent's binding imports into Debian's own
# python3 only, and the tests call it there), musl's loader and compiler wrapper for loading the
# module built for musl, and binutils (objdump for the check of the built module's copies) and
# unzip for looking into built modules and wheels.
set -euo pipefail
packages=(g++ clang binutils libclang-rt-14-dev python3.11-dbg python3.11-dev valgrind mktorrent
    transmission-cli python3-libtorrent musl-tools unzip)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
