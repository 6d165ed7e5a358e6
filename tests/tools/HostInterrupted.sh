#!/usr/bin/env bash
# zemrix-host with a simulated camera, ended by Ctrl-C (SIGINT): while it runs
# the camera's description is private (0700 directory, 0600 file), and once it
# has ended no file holds the password.
#   HostInterrupted.sh HOST CLIP WORKDIR
set -euo pipefail
host=$1 clip=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
export TMPDIR=$work HOST_TEST_PASSWORD=interrupted-secret
coproc RUN { exec "$host" --device hkdvr --address 127.0.0.1 --user admin --password-env HOST_TEST_PASSWORD \
  --id 1-2 --server 127.0.0.1:1 --duration 0 --sim-media "$clip" 2>"$work/host.err"; }
pid=$RUN_PID
# The first line comes after the camera was opened: the description exists.
read -r first <&"${RUN[0]}"
fail() { echo "host interrupted: $*" >&2; kill -KILL "$pid" 2>/dev/null || true; exit 1; }
dirs=("$work"/zemrix-host-*)
[ -d "${dirs[0]}" ] || fail "no private directory while the host runs (first line: $first)"
[ "$(stat -c %a "${dirs[0]}")" = 700 ] || fail "directory mode $(stat -c %a "${dirs[0]}")"
for f in "${dirs[0]}"/*; do
  [ "$(stat -c %a "$f")" = 600 ] || fail "$f has mode $(stat -c %a "$f")"
done
kill -INT "$pid"
cat <&"${RUN[0]}" >/dev/null || true
wait "$pid" || true
left=$(find "$work" -name 'zemrix-host*')
[ -z "$left" ] || fail "left behind: $left"
holding=$(grep -rl interrupted-secret "$work" || true)
[ -z "$holding" ] || fail "the password is in $holding"
echo "host interrupted: description private while running, gone after Ctrl-C"
