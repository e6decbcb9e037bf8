#!/usr/bin/env bash
# Port-scanning hole punching: node1 behind a port-restricted cone NAT (plain
# masquerade), node2 behind a symmetric NAT that maps every flow to a random
# port of a range. The pair must become direct, and node1's NAT must carry no
# more probes towards node2's NAT than the probe budget allows.
# Usage: scan_test.sh VEZNET VEZSERVER. VZ_SCAN_PORTS (default 20000-20999)
# sets node2's NAT port range; 1024-65535 measures the full range.
# Exits 77 (skipped) without root, /dev/net/tun, `ip netns` or nft. Every
# namespace, process and file it makes is removed on exit.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
lib="$here/../lib"
source "$lib/netns.sh"
source "$lib/topology.sh"
source "$lib/vezlab.sh"
source "$here/../network/checks.sh"

if [ $# -ne 2 ] || [ ! -x "$1" ] || [ ! -x "$2" ]; then
  echo "usage: $0 VEZNET VEZSERVER (built binaries)" >&2
  exit 2
fi
if ! vz_can_run || ! command -v ping >/dev/null; then
  echo "skipped: needs root, /dev/net/tun, ip netns, nft and ping"
  exit 77
fi

PORTS="${VZ_SCAN_PORTS:-20000-20999}"
RATE=1000          # the default budget: probes per second
DIRECT_WITHIN=150  # seconds from both nodes starting

vz_ns_init
trap '[ -n "${poller:-}" ] && kill "$poller" 2>/dev/null; vz_ns_cleanup; report_failures' EXIT
vz_lab_init "$1" "$2" || exit 1
vz_topology_up || { echo "FAIL: could not build the namespaces"; exit 1; }
W="$VZ_WORK"

# node2's NAT: symmetric, every new flow on a random port of $PORTS.
ip netns exec "$(vz_ns nat2)" nft -f - <<NFT || { echo "FAIL: nat2 rules"; exit 1; }
flush chain ip vznat postrouting
add rule ip vznat postrouting oifname "wan0" meta l4proto { tcp, udp } masquerade to :$PORTS fully-random
add rule ip vznat postrouting oifname "wan0" masquerade fully-random
NFT
# node1's NAT counts what leaves it for node2's NAT: answers and probes.
ip netns exec "$(vz_ns nat1)" nft -f - <<NFT || { echo "FAIL: nat1 counter"; exit 1; }
table ip vzcount {
  chain post {
    type filter hook postrouting priority 200; policy accept;
    oifname "wan0" ip daddr $VZ_NAT2_WAN meta l4proto udp counter
  }
}
NFT
probes_out() {
  vz_exec nat1 nft list chain ip vzcount post | sed -n 's/.*counter packets \([0-9]*\).*/\1/p'
}

step "cone NAT <-> symmetric NAT with random ports ($PORTS): the scan punches through"
vz_server_start main || fail_now "vezserver all did not start"
vz_mkini default "$W/default.ini" || fail_now "vezserver mkini failed"
for n in 1 2; do
  vz_node_prepare "$n" "$W/default.ini"
done
# node1's peer list, asked every 0.1 s (bounded) from before node2 joins until
# the pair is direct: what `veznet peers` says while the pair meets.
poll_peers() {
  local i
  for ((i = 0; i < DIRECT_WITHIN * 10; i++)); do
    [ -e "$W/poll.stop" ] && return 0
    vz_veznet 1 peers -gn "$VZ_GROUP" >>"$W/peers1.txt" 2>/dev/null
    sleep 0.1
  done
}
vz_node_start 1 -nd >/dev/null
start=$SECONDS
check "node1 running" vz_node_wait_running 1 20
poll_peers &
poller=$!
vz_node_start 2 -nd >/dev/null
check "node2 running" vz_node_wait_running 2 20
fail_if_any
IP1="$(vz_node_ip 1)"
IP2="$(vz_node_ip 2)"
echo "   node1 $IP1 ($(vz_node_nat_type 1)), node2 $IP2 ($(vz_node_nat_type 2))"

direct_both() {
  grep -q "穿越NAT成功" "$(vz_node_log 1)" 2>/dev/null && [ "$(vz_path_probe 1 "$IP2" | cut -d' ' -f1)" = direct ]
}
check "direct path within $DIRECT_WITHIN s" vz_wait_for "$DIRECT_WITHIN" direct_both
took=$((SECONDS - start))
sent="$(probes_out)"
echo "   direct after about $took s; node1's NAT sent $sent datagrams to node2's NAT"
touch "$W/poll.stop"
wait "$poller"
poller=
vz_veznet 1 peers -gn "$VZ_GROUP" >>"$W/peers1.txt" 2>/dev/null
# Before it was direct, a relayed row for node2 may only say that the pair is
# still meeting; how long the scan shows depends on where the NAT put its port.
relayed_reasons() { grep "^$IP2 \+router " "$W/peers1.txt" | sed 's/.*  //' | sort | uniq -c; }
relayed_reasons | sed 's/^/   node1 peers while meeting: /'
check "node1's peer list saw node2 direct" grep -q "^$IP2 \+direct " "$W/peers1.txt"
check "relayed rows name hole punching or a missing answer, nothing else" \
  test -z "$(relayed_reasons | grep -v 'hole punching in progress$\|no answer from the peer.s address yet$')"
check "node1 /metrics: the scan started and ended with an answer, probes counted" \
  "$VZ_PY" "$here/../network/metrics_check.py" 'vez_node_scans_started_total>=1' \
  'vez_node_scans_ended_total{result="success"}>=1' 'vez_node_scan_probes_total>=1' \
  <<<"$(vz_node_api 1 /metrics)"
check "ping node1 -> node2 goes direct (the router sees none of it)" path_is 1 "$IP2" direct
check "ping node2 -> node1 goes direct" path_is 2 "$IP1" direct
# Ten seconds on, the scans have ended: the count grows only by keep-alives.
sleep 10
elapsed=$((SECONDS - start))
sent="$(probes_out)"
allowed=$((RATE * elapsed + 200))
check "node1's NAT sent $sent datagrams to node2's NAT in $elapsed s, within the budget ($allowed)" \
  test "$sent" -le "$allowed"
grep -h "端口扫描结束\|穿越NAT成功" "$(vz_node_log 1)" | sed 's/^/   log: /' | head -n 4
fail_if_any

step "stop ends both daemons"
for n in 1 2; do
  pid="$(vz_node_pid "$n")"
  vz_node_stop "$n" >/dev/null
  check "node$n daemon $pid ended" vz_wait_for 10 process_gone "$pid"
done
check "vezserver all ends with status 0 on SIGTERM" vz_server_stop
fail_if_any
echo "PASS: all steps"
