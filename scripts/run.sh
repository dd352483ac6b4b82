#!/usr/bin/env bash
# Installs what is missing, builds the two programs (not the tests), and starts the window.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
TABROVA_TARGETS="tabrova tabrova-cli" "$root/scripts/build.sh"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: starting the window under a virtual X server (xvfb-run)." >&2
  exec xvfb-run -a "$root/build/bin/tabrova" "$@"
fi
exec "$root/build/bin/tabrova" "$@"
