#!/usr/bin/env bash
# Runs the Microsoft-ABI host with a media server to link to:
#   RunWithMediaServer.sh EMULATOR SERVER_EXE HOST_EXE HOST_ARGUMENTS...
# The server takes a free loopback port and says which on its first line;
# the host gets it in ZEMRIX_HOST_MEDIA_SERVER. Whatever else the server
# prints follows the host's output.
set -uo pipefail
emulator=$1
server=$2
host=$3
shift 3

exec 3< <(exec "$emulator" "$server" --listen 127.0.0.1:0 --duration 110 2>&1)
server_pid=$!
port=""
while IFS= read -r -t 30 line <&3; do
  line=${line%$'\r'}
  if [[ "$line" =~ ^listening\ on\ 127\.0\.0\.1:([0-9]+) ]]; then
    port=${BASH_REMATCH[1]}
    break
  fi
  echo "media server: $line"
done
if [ -z "$port" ]; then
  echo "FAIL the media server did not start"
  kill "$server_pid" 2>/dev/null
  exit 1
fi

ZEMRIX_HOST_MEDIA_SERVER=127.0.0.1:$port "$emulator" "$host" "$@"
rc=$?

kill "$server_pid" 2>/dev/null
timeout 20 cat <&3 | sed 's/^/media server: /'
wait "$server_pid" 2>/dev/null
exit $rc
