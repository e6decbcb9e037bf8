#!/usr/bin/env bash
# The NAT-type test in namespaces. Usage: stun_nat_test.sh VEZNET VEZSERVER
#
#   srv 203.0.113.1, .2 (vezserver stun), .3, .4 (stund) --+
#                                                           +-- wan (bridge br0)
#   pub 203.0.113.20 (a host with a public address) -------+
#   nat wan 203.0.113.11, .12 | lan 198.51.100.1/25 -------+-- node1 198.51.100.2
#
# `veznet nattype -s` from node1 behind each kind of NAT (natkinds.sh) and
# from pub, open and firewalled, must print the right type and address.
# Exits 77 (skipped) without root, /dev/net/tun, ip netns, nft or conntrack.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
lib="$here/../lib"
source "$lib/netns.sh"
source "$lib/natkinds.sh"
source "$lib/vezlab.sh"
source "$here/../network/checks.sh"

if [ $# -ne 2 ] || [ ! -x "$1" ] || [ ! -x "$2" ]; then
  echo "usage: $0 VEZNET VEZSERVER (built binaries)" >&2
  exit 2
fi
if ! vz_can_run || ! command -v conntrack >/dev/null; then
  echo "skipped: needs root, /dev/net/tun, ip netns, nft and conntrack"
  exit 77
fi

VZ_SRV_IP=203.0.113.1
STUN_ALT=203.0.113.2
REF_IP=203.0.113.3
REF_ALT=203.0.113.4
PUB_IP=203.0.113.20
NAT_WAN=203.0.113.11
NAT_WAN2=203.0.113.12
NODE_IP=198.51.100.2

vz_ns_init
trap 'vz_ns_cleanup; report_failures' EXIT
vz_lab_init "$1" "$2" || exit 1
W="$VZ_WORK"

vz_ns_add wan && vz_ns_add srv && vz_ns_add pub && vz_ns_add nat && vz_ns_add node1 || exit 1
vz_bridge wan br0
vz_link srv eth0 "$VZ_SRV_IP/24" wan p-srv ""
vz_link pub eth0 "$PUB_IP/24" wan p-pub ""
vz_link nat wan0 "$NAT_WAN/24" wan p-nat ""
for port in p-srv p-pub p-nat; do vz_bridge_port wan br0 "$port"; done
for ip in "$STUN_ALT" "$REF_IP" "$REF_ALT"; do ip -n "$(vz_ns srv)" addr add "$ip/24" dev eth0; done
ip -n "$(vz_ns nat)" addr add "$NAT_WAN2/24" dev wan0
vz_link nat lan0 198.51.100.1/25 node1 eth0 "$NODE_IP/25"
ip -n "$(vz_ns node1)" route add default via 198.51.100.1
vz_node_prepare 1 /dev/null

# nattype NS SERVER: the command's output from namespace NS (bounded).
nattype() {
  timeout 90 ip netns exec "$(vz_ns "$1")" env NAT_STUN_SERVERS= "$(vz_node_dir 1)/veznet" nattype -s "$2"
}

# type_is NS SERVER TYPE MAPPED_IP: the type line names TYPE and, unless
# MAPPED_IP is empty, the public address line names MAPPED_IP.
type_is() {
  local out
  out="$(nattype "$1" "$2")"
  echo "         $(grep -E '路由NAT类型|外网 IP地址' <<<"$out" | tr '\n' ' ')"
  grep -qx "路由NAT类型: $3" <<<"$out" || return 1
  [ -z "$4" ] || grep -Eq "^外网 IP地址: $4:[0-9]+$" <<<"$out"
}

step "vezserver stun on two addresses and two ports"
vz_spawn srv "$W/stun.log" "$VZ_VEZSERVER" stun --listen "$VZ_SRV_IP" --alt "$STUN_ALT" --port-file "$W/stun.ports" >/dev/null
STUN_PID=$VZ_SPAWNED_PID
vz_wait_for 10 test -s "$W/stun.ports" || fail_now "vezserver stun did not start: $(cat "$W/stun.log")"
check "it answers on ports 3478 and 3479" test "$(cat "$W/stun.ports")" = "3478 3479"
OURS="$VZ_SRV_IP:3478"

step "a host with a public address"
vz_host_firewall pub eth0 open
check "open: Not behind a NAT, $PUB_IP" type_is pub "$OURS" "Not behind a NAT" "$PUB_IP"
vz_host_firewall pub eth0 filtering
check "filtering firewall: Symmetric UDP firewall, $PUB_IP" type_is pub "$OURS" "Symmetric UDP firewall" "$PUB_IP"

step "behind each kind of NAT"
while read -r kind type; do
  vz_nat_kind nat wan0 "$NODE_IP" "$kind" || fail_now "nft refused the $kind recipe"
  check "$kind: $type, $NAT_WAN" type_is node1 "$OURS" "$type" "$NAT_WAN"
done <<'KINDS'
full-cone Full cone NAT
restricted Restricted NAT
port-restricted Port restricted NAT
symmetric Symmetric NAT
KINDS
vz_nat_kind nat wan0 "$NODE_IP" udp-drop
check "udp-drop: UDP is blocked, no address" type_is node1 "$OURS" "UDP is blocked" ""

if command -v stund >/dev/null; then
  step "the same client against the distribution's stund"
  vz_spawn srv "$W/stund.log" stund -h "$REF_IP" -a "$REF_ALT" >/dev/null
  STUND_PID=$VZ_SPAWNED_PID
  sleep 0.5
  while read -r kind type; do
    vz_nat_kind nat wan0 "$NODE_IP" "$kind"
    check "stund, $kind: $type, $NAT_WAN" type_is node1 "$REF_IP:3478" "$type" "$NAT_WAN"
  done <<'KINDS'
full-cone Full cone NAT
port-restricted Port restricted NAT
symmetric Symmetric NAT
KINDS
  vz_stop_pid "$STUND_PID"
else
  echo "   (stund is missing: scripts/install-deps installs stun-server)"
fi
vz_stop_pid "$STUN_PID"

step "a running node reports the public IP its STUN test found"
# The NAT sends STUN through its second address, everything else through the
# first: the STUN server and the router see two public IPs of one node.
vz_nat_kind nat wan0 "$NODE_IP" full-cone
ip netns exec "$(vz_ns nat)" nft insert rule ip vzkind postrouting \
  oifname wan0 udp dport 3478-3479 snat to "$NAT_WAN2"
vz_server_start all --stun-alt "$STUN_ALT" || fail_now "vezserver all did not start (see $W/all/server.log)"
check "the default document lists the STUN server" grep -q "\"$VZ_SRV_IP:3478\"" "$W/all/configs/default.yaml"
vz_mkini default "$W/default.ini" || fail_now "vezserver mkini failed"
vz_node_prepare 1 "$W/default.ini"
vz_node_start 1 >/dev/null
check "node1 runs" vz_node_wait_running 1 30
pair_stored() {
  [ "$(sqlite3 "$W/all/data/publicip.db" "select ip_low || ' ' || ip_high from ip_pairs" 2>/dev/null)" = \
    "$NAT_WAN $NAT_WAN2" ]
}
check "the companion store holds ($NAT_WAN2, $NAT_WAN) within 60 s" vz_wait_for 60 pair_stored
check "node1's log has the watcher's result" \
  grep -q "Find NAT Type, Result: Full cone NAT Host: $NAT_WAN2:" "$(vz_node_log 1)"
nattype_from_document() {
  local out
  out="$(timeout 60 ip netns exec "$(vz_ns node1)" env NAT_STUN_SERVERS= "$(vz_node_dir 1)/veznet" nattype)"
  echo "         $(grep -E '路由NAT类型|外网 IP地址' <<<"$out" | tr '\n' ' ')"
  grep -qx "路由NAT类型: Full cone NAT" <<<"$out" && grep -Eq "^外网 IP地址: $NAT_WAN2:[0-9]+$" <<<"$out"
}
check "nattype without -s asks the server of the configuration document" nattype_from_document
vz_node_stop 1 >/dev/null
check "the server stops cleanly" vz_server_stop

[ ${#VZ_FAILED[@]} -eq 0 ] || { dump_logs; exit 1; }
echo
echo "all STUN checks passed"
