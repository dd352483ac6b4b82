#!/usr/bin/env bash
# fetch-httplib.sh DIR: cpp-httplib from Debian's source package (with Debian's patches), split
# the way Debian builds it into DIR/httplib.h (declarations) and DIR/httplib.cc (definitions), for
# the test servers of the Windows build (Debian's binary package holds a Linux library only).
# The source comes through debian-source.sh (a private apt configuration; the machine's own is
# left alone).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
dest="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
src="$("$here/debian-source.sh" cpp-httplib "$work")"
split="$src/split.py"
[ -f "$split" ] || { echo "cpp-httplib source without split.py" >&2; exit 1; }
mkdir -p "$dest"
python3 "$split" --out "$dest" >/dev/null
[ -f "$dest/httplib.h" ] && [ -f "$dest/httplib.cc" ]
