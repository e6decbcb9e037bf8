#!/usr/bin/env bash
# vezdesk serve on node2 and vezdesk send on node1, across the virtual network
# of two veznet daemons behind NATs: a file arrives whole; a sender killed
# halfway and started again resumes; the sender refuses what it never offered.
# Usage: file_transfer_test.sh VEZNET VEZSERVER VEZDESK PROBE
# Exits 77 (skipped) without root, /dev/net/tun, `ip netns` or nft. Every
# namespace, process and file it makes is removed on exit.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
lib="$here/../lib"
source "$lib/netns.sh"
source "$lib/topology.sh"
source "$lib/vezlab.sh"
source "$here/../network/checks.sh"

if [ $# -ne 4 ] || [ ! -x "$1" ] || [ ! -x "$2" ] || [ ! -x "$3" ] || [ ! -x "$4" ]; then
  echo "usage: $0 VEZNET VEZSERVER VEZDESK PROBE (built binaries)" >&2
  exit 2
fi
if ! vz_can_run; then
  echo "skipped: needs root, /dev/net/tun, ip netns and nft"
  exit 77
fi
for tool in ping sha256sum; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is missing (scripts/install-deps installs it)"
    exit 77
  fi
done

# Big enough that a transfer takes a few seconds; VZ_XFER_MIB=200 for a long run.
SIZE=$(( ${VZ_XFER_MIB:-32} * 1048576 ))
# The file that is interrupted has at least 128 MiB, so that the refusals and
# the kill land mid-transfer on a fast, idle machine too.
TWO_SIZE=$(( SIZE > 134217728 ? SIZE : 134217728 ))
SLICES=$(( (TWO_SIZE + 262143) / 262144 ))
VEZDESK="$3"
PROBE="$4"

vz_ns_init
trap 'vz_ns_cleanup; report_failures' EXIT
vz_lab_init "$1" "$2" || exit 1
vz_topology_up || { echo "FAIL: could not build the namespaces"; exit 1; }
W="$VZ_WORK"
SERVE_LOG="$W/serve.log"

# received NAME: the bytes of NAME that serve has reported so far.
received() {
  grep '"event":"ReceiveProgress"' "$SERVE_LOG" | grep "\"FileName\":\"$1\"" | tail -n 1 |
    sed -n 's/.*"Value":\([0-9]*\).*/\1/p'
}
received_at_least() { [ "$(received "$1")" -ge "$2" ] 2>/dev/null; }
same_file() { [ "$(sha256sum <"$1")" = "$(sha256sum <"$2")" ]; }
# send_file NAME LOG: vezdesk send in node1, bounded; returns its status.
send_file() {
  vz_exec node1 timeout 150 "$VEZDESK" send "$IP2" "$W/send/$1" --name alice --idle 20 >"$2" 2>&1
}

# ---------------------------------------------------------------------------
step "two nodes behind port-restricted cone NATs"
vz_server_start main || fail_now "vezserver all did not start (see $W/main/server.log)"
vz_mkini default "$W/default.ini" || fail_now "vezserver mkini failed"
for n in 1 2; do
  vz_node_prepare "$n" "$W/default.ini"
  vz_node_start "$n" >/dev/null
done
for n in 1 2; do check "node$n running" vz_node_wait_running "$n" 20; done
fail_if_any
IP1="$(vz_node_ip 1)"
IP2="$(vz_node_ip 2)"
echo "   addresses: node1 $IP1, node2 $IP2"
check "ping node1 -> node2" vz_wait_for 20 ping_ok 1 "$IP2" 1
fail_if_any

# ---------------------------------------------------------------------------
step "vezdesk serve on node2 receives a file sent from node1"
mkdir -p "$W/inbox" "$W/send"
vz_spawn node2 "$SERVE_LOG" "$VEZDESK" serve --inbox "$W/inbox" --idle 3 >/dev/null
SERVE_PID=$VZ_SPAWNED_PID
check "serve listens" vz_wait_for 20 grep -q '"event":"Listening"' "$SERVE_LOG"
fail_if_any
head -c "$SIZE" /dev/urandom >"$W/send/one.bin"
start=$SECONDS
send_file one.bin "$W/send1.log"
status=$?
echo "   $((SIZE / 1048576)) MiB in $((SECONDS - start)) s"
check "send exits 0 (got $status)" test "$status" -eq 0
check "the file arrived with the same sha256" same_file "$W/send/one.bin" "$W/inbox/one.bin"
check "serve saw the offer from node1's virtual address" grep -q "\"FromIP\":\"$IP1\"" "$SERVE_LOG"
check "serve reported it complete" grep -q '"Complete":true,"FileName":"one.bin"' "$SERVE_LOG"
check "send printed progress" grep -q '"event":"SendProgress"' "$W/send1.log"
fail_if_any

# ---------------------------------------------------------------------------
step "the sender refuses what it never offered and keeps serving"
head -c "$TWO_SIZE" /dev/urandom >"$W/send/two.bin"
vz_spawn node1 "$W/send2.log" "$VEZDESK" send "$IP2" "$W/send/two.bin" --idle 60 >/dev/null
SEND_PID=$VZ_SPAWNED_PID
check "an eighth of two.bin arrived" vz_wait_for 60 received_at_least two.bin $((TWO_SIZE / 8))
# Asked from node2, the very peer the file was offered to.
out="$(vz_exec node2 "$PROBE" "$IP1:6238" /etc/passwd 0 0 100)"
check "a file never offered is refused: $out" grep -q '^7 0 ' <<<"$out"
out="$(vz_exec node2 "$PROBE" "$IP1:6238" "$W/send/two.bin" 0 0 1099511627776)"
check "2^40 bytes of the offered file are refused: $out" grep -q '^3 0 ' <<<"$out"
before="$(received two.bin)"
check "the transfer goes on after the refusals" vz_wait_for 30 received_at_least two.bin $((before + 1))
check "the sender is still running" not process_gone "$SEND_PID"
fail_if_any

# ---------------------------------------------------------------------------
step "killed halfway and sent again, it resumes"
kill -KILL "$SEND_PID"
vz_stop_pid "$SEND_PID"
first="$(received two.bin)"
echo "   $first of $TWO_SIZE bytes had arrived when the sender was killed"
check "serve gives up the stalled download" vz_wait_for 30 grep -q '"Complete":false,"FileName":"two.bin"' "$SERVE_LOG"
reports_before="$(grep -c '"event":"ReceiveProgress".*"FileName":"two.bin"' "$SERVE_LOG")"
send_file two.bin "$W/send3.log"
status=$?
check "second send exits 0 (got $status)" test "$status" -eq 0
check "two.bin arrived with the same sha256" same_file "$W/send/two.bin" "$W/inbox/two.bin"
# One report per slice fetched, besides the offer's, the accept's and the final one.
fetched=$(( $(grep -c '"event":"ReceiveProgress".*"FileName":"two.bin"' "$SERVE_LOG") - reports_before - 3 ))
echo "   slices fetched the second time: $fetched of $SLICES"
check "fewer slices moved the second time ($fetched < $SLICES)" test "$fetched" -lt "$SLICES"
fail_if_any

# ---------------------------------------------------------------------------
step "serve ends with status 0 on SIGTERM"
check "serve status 0" vz_stop_pid "$SERVE_PID"
fail_if_any
echo "PASS: all steps"
