#!/usr/bin/env bash
# fetch-httplib.sh DIR: cpp-httplib from Debian's source package (with Debian's patches), split
# the way Debian builds it into DIR/httplib.h (declarations) and DIR/httplib.cc (definitions), for
# the test servers of the Windows build (Debian's binary package holds a Linux library only).
# Uses a private apt configuration with a deb-src entry; the machine's own is left alone.
set -euo pipefail
dest="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/src"
suite="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
echo "deb-src http://deb.debian.org/debian $suite main" >"$work/sources.list"
opts=(-o Dir::Etc::SourceList="$work/sources.list" -o Dir::Etc::SourceParts=/dev/null
      -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache" -o APT::Sandbox::User=root)
apt-get "${opts[@]}" -qq update
(cd "$work/src" && apt-get "${opts[@]}" -qq source cpp-httplib >/dev/null)
split="$(find "$work/src" -maxdepth 2 -name split.py | head -n 1)"
[ -n "$split" ] || { echo "cpp-httplib source without split.py" >&2; exit 1; }
mkdir -p "$dest"
python3 "$split" --out "$dest" >/dev/null
[ -f "$dest/httplib.h" ] && [ -f "$dest/httplib.cc" ]
