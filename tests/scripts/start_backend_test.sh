#!/usr/bin/env bash
# scripts/start-backend against a real veltrana-backend ($1) on loopback: a port another program
# holds is refused with a sentence, and nothing is started; on a free port the backend started
# is the one that answers, and it is running.
set -uo pipefail

backend="$1"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=scripts/start-backend
. "$root/scripts/start-backend"

work="$(mktemp -d)"
other_pid=""
cleanup() {
  [ -n "$other_pid" ] && kill "$other_pid" 2>/dev/null
  [ -n "${backend_pid:-}" ] && kill "$backend_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Another program on the port: an HTTP server that is not the backend.
port="$(free_port)"
python3 -m http.server --bind 127.0.0.1 "$port" --directory "$work" > /dev/null 2>&1 &
other_pid=$!
for _ in $(seq 1 100); do backend_port_taken "$port" && break; sleep 0.1; done
backend_port_taken "$port" || fail "the other program did not start listening"
mkdir -m 700 -p "$work/data1"
if start_backend "$backend" "$work/data1" "$port" 2> "$work/taken.err"; then
  fail "the backend was taken to have started on a port another program holds"
fi
grep -q "Port $port on 127.0.0.1 is already in use by another program" "$work/taken.err" \
  || fail "no sentence on the taken port: $(cat "$work/taken.err")"
[ -z "$backend_pid" ] || fail "a backend was started on a taken port"
kill "$other_pid"; wait "$other_pid" 2>/dev/null; other_pid=""

# A free port: the backend starts and answers its health check.
port="$(free_port)"
mkdir -m 700 -p "$work/data2"
start_backend "$backend" "$work/data2" "$port" 2> "$work/free.err" || fail "no start on a free port: $(cat "$work/free.err")"
kill -0 "$backend_pid" 2>/dev/null || fail "the backend is not running"
backend_answers_health "$port" || fail "the backend does not answer its health check"
echo "ok"
