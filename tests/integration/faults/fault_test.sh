#!/usr/bin/env bash
# Faults the network must survive, each in namespaces of this test on the
# standard topology. Usage: fault_test.sh SCENARIO VEZNET VEZSERVER
#   hostname        the configuration server is named only in the node's hosts file
#   router-restart  the router restarts during a 50 MiB transfer (direct and relayed pairs)
#   loss            5 % of the datagrams dropped at both NATs during a 20 MiB transfer
#   conntrack       both NATs forget their mappings during a 50 MiB transfer
#   flood           bad, truncated and replayed datagrams at a node's and the router's ports
#   address-change  node1's NAT gets a new public address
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

restart_router() {
  local t0=$SECONDS
  vz_server_stop
  vz_server_start main || return 1
  echo "         router back after $((SECONDS - t0)) s"
}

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
*)
  echo "unknown scenario $scenario" >&2
  exit 2
  ;;
esac
fail_if_any
echo "PASS: $scenario"
