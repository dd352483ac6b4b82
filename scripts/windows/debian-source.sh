#!/usr/bin/env bash
# debian-source.sh PACKAGE DIR: Debian's source package PACKAGE (of this machine's release),
# unpacked with Debian's patches applied into DIR/PACKAGE-VERSION/, whose path it prints. For the
# libraries the Windows build makes itself from Debian's sources (Debian's binary packages hold
# Linux libraries only). Uses a private apt configuration with a deb-src entry; the machine's own
# is left alone.
set -euo pipefail
package="$1"
dest="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$dest"
suite="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
echo "deb-src http://deb.debian.org/debian $suite main" >"$work/sources.list"
opts=(-o Dir::Etc::SourceList="$work/sources.list" -o Dir::Etc::SourceParts=/dev/null
      -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache" -o APT::Sandbox::User=root)
apt-get "${opts[@]}" -qq update
(cd "$work" && apt-get "${opts[@]}" -qq source "$package" >/dev/null)
src="$(find "$work" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n 1)"
[ -n "$src" ] || { echo "no source of $package from Debian's $suite" >&2; exit 1; }
rm -rf "${dest:?}/${src##*/}"
mv "$src" "$dest/"
echo "$dest/${src##*/}"
