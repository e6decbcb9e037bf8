#!/usr/bin/env bash
# Faults the network must survive, each in namespaces of this test on the
# standard topology. Usage: fault_test.sh SCENARIO VEZNET VEZSERVER
#   hostname        the configuration server is named only in the node's hosts file
#   router-restart  the router restarts during a 50 MiB transfer (direct and relayed pairs)
#   loss            5 % of the datagrams dropped at both NATs during a 20 MiB transfer
#   conntrack       both NATs forget their mappings during a 50 MiB transfer
#   flood           bad, truncated and replayed datagrams at a node's and the router's ports
#   address-change  node1's NAT gets a new public address
#   two-routers-direct   two routers listed, the first (the allocator) killed: a direct pair
#                        keeps going; a new node gets no address until it is back
#   two-routers-relayed  the same for a relayed pair: it moves to the second router
# Exits 77 (skipped) without root, /dev/net/tun, `ip netns`, nft, tc or the
# clients it drives. Everything it makes is removed on exit, also on failure.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
lib="$here/../lib"
source "$lib/netns.sh"
source "$lib/topology.sh"
source "$lib/vezlab.sh"
source "$here/../network/checks.sh"

if [ $# -ne 3 ] || [ ! -x "$2" ] || [ ! -x "$3" ]; then
  echo "usage: $0 SCENARIO VEZNET VEZSERVER (built binaries)" >&2
  exit 2
fi
scenario="$1"
vz_lab_start "$2" "$3" curl ping socat sha256sum tc conntrack python3 ss
W="$VZ_WORK"

# start_nodes [options...]: both daemons up and pulsing, bounded.
start_nodes() {
  local n
  for n in 1 2; do
    [ -d "$(vz_node_dir "$n")" ] || vz_node_prepare "$n" "$W/default.ini"
    [ -f "$(vz_node_log "$n")" ] && : >"$(vz_node_log "$n")"
    vz_node_start "$n" "$@" >/dev/null
  done
  for n in 1 2; do
    check "node$n running within 30 s" vz_node_wait_running "$n" 30
  done
  fail_if_any
}

stop_nodes() {
  local n
  for n in 1 2; do vz_node_stop "$n" >/dev/null; done
  for n in 1 2; do vz_wait_for 10 test ! -e "$(vz_node_cache "$n")/$VZ_GROUP.lock"; done
}

# throttle RATE: node1's side sends at most RATE (tc rate text) into the
# internet, so a transfer is still in flight when the fault comes.
throttle() {
  tc -n "$(vz_ns nat1)" qdisc replace dev wan0 root tbf rate "$1" burst 64kbit latency 400ms
}

file_size() { stat -c %s "$1" 2>/dev/null || echo 0; }
has_bytes() { [ "$(file_size "$1")" -ge "$2" ]; }

# transfer_through MIB FAULT...: node1 sends MIB MiB to node2 over TCP; once
# a fifth has arrived, FAULT runs (and must succeed). The transfer must then
# complete (bounded) with the right sha256; the report says where the fault hit.
transfer_through() {
  local mib="$1" file="$W/recv" sender listener at ok=1 faulted=0 sent got
  shift
  head -c $((mib * 1048576)) /dev/urandom >"$W/blob"
  listen 2 5320 tcp "$file" || return 1
  listener=$LISTENER
  vz_spawn node1 "$W/sender.log" timeout 240 socat -u "FILE:$W/blob" \
    "TCP:$(vz_node_ip 2):5320,connect-timeout=5" >/dev/null
  sender=$VZ_SPAWNED_PID
  if vz_wait_for 60 has_bytes "$file" $((mib * 1048576 / 5)); then
    at=$(($(file_size "$file") / 1048576))
    "$@" || faulted=1
    echo "         fault at $at of $mib MiB$([ $faulted -eq 0 ] || echo ': its own checks FAILED')"
    if vz_wait_for 240 process_gone "$sender" && vz_wait_for 30 process_gone "$listener"; then
      sent="$(sha256sum <"$W/blob" | cut -c1-64)"
      got="$(sha256sum <"$file" | cut -c1-64)"
      echo "         received $(($(file_size "$file") / 1048576)) MiB, sha256 ${got:0:16}…"
      # A real fault must land mid-transfer; with none ("true") a fast tunnel
      # may well have delivered everything by the time a fifth is seen.
      [ "$sent" = "$got" ] && { [ "$1" = true ] || [ "$at" -lt "$mib" ]; } && [ $faulted -eq 0 ] && ok=0
    fi
  else
    echo "         only $(file_size "$file") bytes arrived within 60 s"
  fi
  vz_stop_pid "$sender"
  vz_stop_pid "$listener"
  rm -f "$file"
  return $ok
}

# The pair must be reachable again this long after the NATs forget them: the
# nodes' own traffic re-creates the mappings, a keep-alive (every 40 to 99 s)
# at the latest.
kRecoverSeconds=100

flush_conntrack() {
  local nat t0=$SECONDS
  for nat in nat1 nat2; do vz_exec "$nat" conntrack -F 2>/dev/null; done
  vz_wait_for "$kRecoverSeconds" ping_ok 1 "$(vz_node_ip 2)" 1 || return 1
  echo "         reachable again $((SECONDS - t0)) s after the flush"
}

# udp_port N: the UDP port node N's daemon listens on.
udp_port() {
  vz_exec "node$1" ss -Hulnp | grep veznet | head -n 1 | awk '{print $4}' | sed 's/.*://'
}

rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }

# After its NAT's public address changes, a node learns it from its next
# pulse answer (pulses every 20 to 39 s); its peers reach it again once the
# router has introduced it anew. Bound for both together:
kNewAddressSeconds=150
kNewNat1Wan=203.0.113.21

both_reach() { ping_ok 1 "$(vz_node_ip 2)" 1 && ping_ok 2 "$(vz_node_ip 1)" 1; }
both_running() { vz_node_is_running 1 && vz_node_is_running 2; }

restart_router() {
  local t0=$SECONDS
  vz_server_stop
  vz_server_start main || return 1
  echo "         router back after $((SECONDS - t0)) s"
}

# Two routers on the server: "first" (vezserver router on :5802, listed
# first) and the router of `vezserver all` (:6802, listed second). Nodes take
# the first live router in the order of the router addresses' text, and
# "203.0.113.1:5802" sorts before "203.0.113.1:6802", so the first router is
# also the one that relays: killing it tests the relay moving over.
kFirstRouterPort=5802
FIRST_ROUTER_PID=

start_first_router() {
  mkdir -p "$W/first"
  rm -f "$W/first/port"
  vz_spawn srv "$W/first/server.log" "$VZ_VEZSERVER" router --listen "$VZ_SRV_IP:$kFirstRouterPort" \
    --data-dir "$W/first/data" --port-file "$W/first/port" >/dev/null
  FIRST_ROUTER_PID=$VZ_SPAWNED_PID
  vz_wait_for 20 test -s "$W/first/port"
}

# kill_first_router: the first router dies (SIGKILL: no goodbye of any kind).
kill_first_router() {
  kill -KILL "$FIRST_ROUTER_PID" 2>/dev/null
  vz_stop_pid "$FIRST_ROUTER_PID"
}

# two_routers_ini: both servers up and node parameter files for a document
# that lists the first router, then the second.
two_routers_ini() {
  vz_server_start main || fail_now "vezserver all did not start"
  start_first_router || fail_now "the first router did not start (see $W/first/server.log)"
  {
    sed -n '1,/^route_server:/p' "$W/main/configs/default.yaml"
    printf '  - UDPUrl: "%s:%s"\n    TestPort: %s\n    Publickey: |\n' "$VZ_SRV_IP" "$kFirstRouterPort" \
      $((kFirstRouterPort + 1))
    sed 's/^/      /' "$W/first/data/router.pub"
    sed -n '/^route_server:/,$p' "$W/main/configs/default.yaml" | tail -n +2
  } >"$W/main/configs/two.yaml"
  vz_mkini two "$W/two.ini" || fail_now "vezserver mkini failed"
  local n
  for n in 1 2; do vz_node_prepare "$n" "$W/two.ini"; done
}

# A relayed pair sends through the first router until that router's last
# pulse answer is 300 s old; it answered at most a moment before it died.
kRelayMovesSeconds=320
# A direct pair needs no router for its data; the survivor keeps introducing
# the peers (every 60 s), so their records stay fresh.
kDirectKeepsSeconds=60

vz_mkini default "$W/default.ini" || fail_now "vezserver mkini failed"

case "$scenario" in
hostname)
  step "the configuration server named only in the node's hosts file"
  vz_server_start main || fail_now "vezserver all did not start"
  # `ip netns exec` puts /etc/netns/<namespace>/hosts in place of /etc/hosts.
  hosts_dir="/etc/netns/$(vz_ns node1)"
  mkdir -p "$hosts_dir" && VZ_NS_TMPDIRS+=("$hosts_dir")
  printf '127.0.0.1 localhost\n%s vezconfig.test\n' "$VZ_SRV_IP" >"$hosts_dir/hosts"
  "$VZ_VEZSERVER" mkini --server vezconfig.test --port "$VZ_CONFIG_PORT" --path default --out "$W/named.ini" >/dev/null
  vz_node_prepare 1 "$W/named.ini"
  out="$(vz_node_start 1 2>&1)"
  check "start reached the named server: $(tail -n 1 <<<"$out")" grep -q 'start veznet service' <<<"$out"
  check "node1 running within 30 s" vz_node_wait_running 1 30
  check "no exitreason.txt" test ! -e "$(vz_node_dir 1)/exitreason.txt"
  ;;
router-restart)
  vz_server_start main || fail_now "vezserver all did not start"
  throttle 30mbit
  step "direct pair (cone NATs): the router restarts during a 50 MiB transfer"
  start_nodes -nd
  check "node1 reaches node2" vz_wait_for 20 ping_ok 1 "$(vz_node_ip 2)" 1
  check "path is direct" path_is 1 "$(vz_node_ip 2)" direct
  check "50 MiB arrive whole across the restart" transfer_through 50 restart_router
  fail_if_any
  step "relayed pair (symmetric NATs): the router restarts during a 50 MiB transfer"
  stop_nodes
  vz_nat_mode random || fail_now "could not make the NATs symmetric"
  throttle 30mbit
  start_nodes -nd
  check "node1 reaches node2" vz_wait_for 20 ping_ok 1 "$(vz_node_ip 2)" 1
  check "path is relayed" path_is 1 "$(vz_node_ip 2)" relayed
  check "50 MiB arrive whole across the restart" transfer_through 50 restart_router
  ;;
loss)
  step "5 % of the datagrams lost at both NATs: a 20 MiB transfer completes"
  vz_server_start main || fail_now "vezserver all did not start"
  start_nodes -nd
  for nat in nat1 nat2; do
    vz_exec "$nat" nft -f - <<NFT || fail_now "could not add the loss rule at $nat"
table ip vzloss {
  chain forward {
    type filter hook forward priority -10; policy accept;
    meta l4proto udp numgen random mod 100 < 5 drop
  }
}
NFT
  done
  check "node1 reaches node2 through the loss" vz_wait_for 30 ping_ok 1 "$(vz_node_ip 2)" 3
  check "20 MiB arrive whole" transfer_through 20 true
  ;;
conntrack)
  step "the NATs forget their mappings during a 50 MiB transfer (recovery within $kRecoverSeconds s)"
  vz_server_start main || fail_now "vezserver all did not start"
  throttle 30mbit
  start_nodes -nd
  check "node1 reaches node2" vz_wait_for 20 ping_ok 1 "$(vz_node_ip 2)" 1
  check "50 MiB arrive whole across the flush" transfer_through 50 flush_conntrack
  check "node2 reaches node1 afterwards" ping_ok 2 "$(vz_node_ip 1)" 3
  ;;
flood)
  step "a bounded flood of bad and replayed datagrams changes nothing"
  vz_server_start main || fail_now "vezserver all did not start"
  start_nodes -nd
  check "node1 reaches node2" vz_wait_for 20 ping_ok 1 "$(vz_node_ip 2)" 1
  port2="$(udp_port 2)"
  pid2="$(vz_node_pid 2)"
  before="$(rss_kib "$pid2")"
  server_before="$(rss_kib "$VZ_SERVER_PID")"
  # Real traffic to node2 while it captures datagrams to replay.
  vz_spawn node1 "$W/ping.log" ping -q -c 400 -i 0.05 "$(vz_node_ip 2)" >/dev/null
  pinger=$VZ_SPAWNED_PID
  sleep 1  # the echoes are under way before the capture starts
  check "node2 (port $port2) flooded" vz_exec node2 timeout 60 python3 "$here/flood.py" \
    "$VZ_NODE2_IP" "$port2" 20000 --replay 2
  check "router flooded" vz_exec node1 timeout 60 python3 "$here/flood.py" "$VZ_SRV_IP" "$VZ_ROUTER_PORT" 20000
  vz_stop_pid "$pinger"
  check "node2 daemon alive" not process_gone "$pid2"
  check "router alive" not process_gone "$VZ_SERVER_PID"
  after="$(rss_kib "$pid2")"
  server_after="$(rss_kib "$VZ_SERVER_PID")"
  echo "         node2 RSS ${before} -> ${after} KiB, router RSS ${server_before} -> ${server_after} KiB"
  check "node2 memory grew less than 64 MiB" test $((after - before)) -lt 65536
  check "router memory grew less than 64 MiB" test $((server_after - server_before)) -lt 65536
  check "node1 still reaches node2" vz_wait_for 10 ping_ok 1 "$(vz_node_ip 2)" 1
  check "node2 still pulses its router" vz_node_is_running 2
  check "10 MiB arrive whole after the flood" transfer_through 10 true
  ;;
address-change)
  step "node1's NAT changes its public address (noticed, reported, reachable within $kNewAddressSeconds s)"
  vz_server_start main || fail_now "vezserver all did not start"
  start_nodes -nd
  check "node1 and node2 reach each other" vz_wait_for 20 both_reach
  fail_if_any
  t0=$SECONDS
  # Old address first: deleting a primary address takes its secondaries along.
  ip -n "$(vz_ns nat1)" addr del "$VZ_NAT1_WAN/24" dev wan0
  ip -n "$(vz_ns nat1)" addr add "$kNewNat1Wan/24" dev wan0
  vz_exec nat1 conntrack -F 2>/dev/null
  check "node1 notices its new address" vz_wait_for "$kNewAddressSeconds" \
    grep -q "自己的外网地址: $kNewNat1Wan:" "$(vz_node_log 1)"
  echo "         noticed after $((SECONDS - t0)) s"
  check "the configuration server got the report" vz_wait_for 30 \
    grep -q "OnReportPublicIP $kNewNat1Wan <- $VZ_NAT1_WAN" "$W/main/server.log"
  check "node1 and node2 reach each other again" vz_wait_for $((kNewAddressSeconds - (SECONDS - t0))) both_reach
  echo "         reachable again after $((SECONDS - t0)) s"
  ;;
two-routers-direct)
  step "two routers, the first killed: a direct pair keeps reaching each other"
  two_routers_ini
  start_nodes -nd
  check "node1 and node2 reach each other" vz_wait_for 20 both_reach
  check "path is direct" path_is 1 "$(vz_node_ip 2)" direct
  fail_if_any
  kill_first_router
  # $kDirectKeepsSeconds s of pings, 5 a second: (nearly) all are answered.
  answered="$(vz_exec node1 ping -q -c $((kDirectKeepsSeconds * 5)) -i 0.2 -W 1 "$(vz_node_ip 2)" |
    sed -n 's/.* \([0-9]*\) received.*/\1/p')"
  echo "         ${answered:-0} of $((kDirectKeepsSeconds * 5)) pings answered in the $kDirectKeepsSeconds s after the kill"
  check "the pair kept reaching each other" test "${answered:-0}" -ge $((kDirectKeepsSeconds * 5 * 95 / 100))
  check "node2 reaches node1 too" ping_ok 2 "$(vz_node_ip 1)" 3
  check "both nodes still count as running (the second router answers)" both_running

  step "a new node while the first router is down: no address, the reason and the fix said"
  vz_node_stop 2 >/dev/null
  vz_wait_for 10 test ! -e "$(vz_node_cache 2)/$VZ_GROUP.lock"
  rm -f "$(vz_node_dir 2)/exitreason.txt"
  timeout 60 ip netns exec "$(vz_ns node2)" "$(vz_node_dir 2)/veznet" daemon -gn "$VZ_GROUP" >/dev/null 2>&1
  status=$?
  check "the daemon ends with status 1 (got $status)" test "$status" -eq 1
  check "exitreason.txt says why: $(head -c 120 "$(vz_node_dir 2)/exitreason.txt" 2>/dev/null)" \
    test -s "$(vz_node_dir 2)/exitreason.txt"
  check "the log names the first router and the fix" \
    grep -q "hint: the first router server .*$kFirstRouterPort does not answer address requests" "$(vz_node_log 2)"
  check "no lock file" test ! -e "$(vz_node_cache 2)/$VZ_GROUP.lock"
  step "the first router back: the new node gets its address and joins"
  start_first_router || fail_now "the first router did not start again"
  vz_node_start 2 >/dev/null
  check "node2 running within 30 s" vz_node_wait_running 2 30
  check "node1 and node2 reach each other" vz_wait_for 30 both_reach
  ;;
two-routers-relayed)
  step "two routers, the first killed: a relayed pair moves to the second within $kRelayMovesSeconds s"
  vz_nat_mode random || fail_now "could not make the NATs symmetric"
  two_routers_ini
  start_nodes -nd
  check "node1 and node2 reach each other" vz_wait_for 20 both_reach
  check "path is relayed" path_is 1 "$(vz_node_ip 2)" relayed
  fail_if_any
  t0=$SECONDS
  kill_first_router
  check "node1 reaches node2 again" vz_wait_for "$kRelayMovesSeconds" ping_ok 1 "$(vz_node_ip 2)" 1
  echo "         reachable again $((SECONDS - t0)) s after the kill"
  check "node2 reaches node1" ping_ok 2 "$(vz_node_ip 1)" 3
  check "path is relayed (by the second router)" path_is 1 "$(vz_node_ip 2)" relayed
  check "both nodes still count as running" both_running
  ;;
*)
  echo "unknown scenario $scenario" >&2
  exit 2
  ;;
esac
fail_if_any
echo "PASS: $scenario"
