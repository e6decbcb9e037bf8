#!/usr/bin/env bash
# An outsider against our own network: `vezserver all` and two nodes behind
# NATs on the standard topology, and an attacker namespace on the WAN switch
# that sees every frame (the switch is made a hub) and spoofs source addresses
# (attacker.py). It never learns the group name: the group identifier, the
# router's address and the members' public addresses, MACs and virtual
# addresses all come from the pulses it watched. node2's NAT is a full cone,
# so datagrams from the attacker's own address reach node2.
#
# One line per attack says what was tried and what got through. An attack in
# ASSERTED fails the test when it gets through; the others are reported only.
# Usage: attack_test.sh VEZNET VEZSERVER. Exits 77 (skipped) without root,
# /dev/net/tun, ip netns, nft or python3. Everything it makes is removed on
# exit, also on failure; traffic stays inside the test's namespaces.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
lib="$here/../lib"
source "$lib/netns.sh"
source "$lib/topology.sh"
source "$lib/natkinds.sh"
source "$lib/vezlab.sh"
source "$here/../network/checks.sh"

if [ $# -ne 2 ] || [ ! -x "$1" ] || [ ! -x "$2" ]; then
  echo "usage: $0 VEZNET VEZSERVER (built binaries)" >&2
  exit 2
fi

# Attacks whose defence is in place: getting through fails the test.
#   injection  chosen packets delivered without the key
#   redirect   a path moved by answers from anyone
#   answer     pulse answers from anyone
#   flood      introductions to a spoofed address beyond the router's bound
#   takeover   a new key taking a fresh peer's address
#   stop       PulseRefused spoofed from the router at a quiet moment
ASSERTED="injection redirect answer flood takeover stop"
# Update replay (a signed build republished as another program or version)
# is the update test's (tests/integration/update), against an update server.
# Never asserted: stop-raced (a refusal right after a pulse that the attacker
# watched; only authenticated packets can tell it from the router's own).

vz_lab_start "$1" "$2" python3 ping curl conntrack
W="$VZ_WORK"
ATTACKER=(python3 "$here/attacker.py")
STATE="$W/attacker.json"
kEvilIP=203.0.113.66
kInjected=1000
kInjectPort=7777
kPings=30
# Pulses of this many MACs "from" one address; the router sends that address
# at most a burst and then a steady rate of introductions.
kFloodMacs=60
kFloodSeconds=10
kFloodBound=$((40 + 20 * kFloodSeconds))
SUMMARY=()

# attack_result NAME THROUGH TEXT: one line per attack; THROUGH 1 = got through.
attack_result() {
  local verdict="held"
  [ "$2" -eq 1 ] && verdict="GOT THROUGH"
  SUMMARY+=("$(printf '%-10s %-12s %s' "$1" "$verdict" "$3")")
  echo "   ATTACK $1: $verdict — $3"
  if [[ " $ASSERTED " == *" $1 "* ]]; then
    check "$1 is held" test "$2" -eq 0
  fi
}

print_summary() {
  echo
  echo "attack     result       what was tried and what got through"
  printf '%s\n' "${SUMMARY[@]}"
}

# mac_of N: node N's MAC as the attacker learned it (matched by virtual address).
mac_of() {
  python3 - "$STATE" "$(vz_node_ip "$1")" <<'PY'
import json, sys
state = json.load(open(sys.argv[1]))
print(next(m for m, v in state["members"].items() if v["ip"] == sys.argv[2]))
PY
}

# answered N IP: how many of $kPings echoes from node N to IP came back.
answered() {
  local got
  got="$(vz_exec "node$1" ping -q -c "$kPings" -i 0.1 -W 1 "$2" 2>/dev/null | sed -n 's/.* \([0-9]*\) received.*/\1/p')"
  echo "${got:-0}"
}

# device_rx N: packets the daemon has written to node N's device.
device_rx() { vz_exec "node$1" cat /sys/class/net/utun1/statistics/rx_packets; }

# public_of MAC: the public address the attacker last saw MAC pulse from.
public_of() {
  python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["members"][sys.argv[2]]["public"])' \
    "$STATE" "$1" 2>/dev/null
}
knows_members() {
  python3 -c 'import json, sys; sys.exit(len(json.load(open(sys.argv[1]))["members"]) < 2)' "$STATE" 2>/dev/null
}
moved() { [ "$(public_of "$1")" != "$2" ]; }

# heal N MAC: after an attack that got through, node N starts afresh (stop,
# start, running, reaches its peer) and the attacker sees its new port.
heal() {
  local other=$((3 - $1)) old
  old="$(public_of "$2")"
  vz_node_stop "$1" >/dev/null
  vz_wait_for 10 test ! -e "$(vz_node_cache "$1")/$VZ_GROUP.lock"
  vz_node_start "$1" -nd >/dev/null
  vz_node_wait_running "$1" 30 || fail_now "node$1 did not come back"
  vz_wait_for 20 moved "$2" "$old" || fail_now "the attacker did not see node$1 again"
  vz_wait_for 10 ping_ok "$1" "$(vz_node_ip "$other")" 1 || fail_now "node$1 does not reach node$other after its restart"
}

# steal_path WORD SECONDS LEAD TEXT [keep]: the attacker runs WORD against
# node2 for SECONDS, naming node1; LEAD seconds in, node2 pings node1. It got
# through when frames reached the attacker or the pings were lost; node2 is
# then restarted (unless "keep"), so the next attack starts from a sound network.
steal_path() {
  local out="$W/$1.out" attacker pings stolen through
  vz_spawn evil "$out" "${ATTACKER[@]}" "$1" "$STATE" "$MAC2" "$MAC1" "$2" >/dev/null
  attacker=$VZ_SPAWNED_PID
  sleep "$3"
  pings="$(answered 2 "$IP1")"
  vz_wait_for 10 process_gone "$attacker"
  vz_stop_pid "$attacker"
  sed 's/^/         /' "$out"
  stolen="$(sed -n 's/.*reached the attacker: \([0-9]*\)/\1/p' "$out")"
  stolen="${stolen:-0}"
  through=$((stolen > 0 || pings < kPings * 8 / 10))
  attack_result "$1" $through "$stolen $4; $pings of $kPings pings node2 -> node1 answered"
  [ $through -eq 0 ] || [ -n "${5:-}" ] || heal 2 "$MAC2"
}

# ---------------------------------------------------------------------------
step "the network, and an attacker on the WAN switch"

vz_ns_add evil || fail_now "could not make the attacker's namespace"
vz_link evil eth0 "$kEvilIP/24" wan p-evil ""
vz_bridge_port wan br0 p-evil
# A hub: every frame reaches every port, so the attacker sees all WAN traffic.
ip -n "$(vz_ns wan)" link set br0 type bridge ageing_time 0
ip -n "$(vz_ns evil)" link set eth0 promisc on
vz_exec nat2 nft delete table ip vznat
vz_nat_kind nat2 wan0 "$VZ_NODE2_IP" full-cone || fail_now "could not make nat2 a full cone"

vz_server_start main || fail_now "vezserver all did not start"
vz_mkini default "$W/default.ini" || fail_now "vezserver mkini failed"
# The attacker watches the wire from before the first pulse to the end.
vz_spawn evil "$W/watch.out" "${ATTACKER[@]}" watch "$STATE" 280 >/dev/null
vz_wait_for 10 grep -q watching "$W/watch.out" || fail_now "the attacker did not start watching"
for n in 1 2; do
  vz_node_prepare "$n" "$W/default.ini"
  vz_node_start "$n" -nd >/dev/null
done
for n in 1 2; do check "node$n running within 30 s" vz_node_wait_running "$n" 30; done
check "node1 reaches node2" vz_wait_for 20 ping_ok 1 "$(vz_node_ip 2)" 1
check "node2 reaches node1" vz_wait_for 20 ping_ok 2 "$(vz_node_ip 1)" 1
check "the attacker learned both members from the wire" vz_wait_for 40 knows_members
grep -v watching "$W/watch.out" | sed 's/^/         /'
fail_if_any
IP1="$(vz_node_ip 1)"
IP2="$(vz_node_ip 2)"
MAC1="$(mac_of 1)"
MAC2="$(mac_of 2)"
check "the attacker knows no group name" not grep -q "\"$VZ_GROUP\"" "$STATE"

# ---------------------------------------------------------------------------
# The attacks, each a function; VZ_ATTACKS may name a subset (in this order).

attack_injection() {
  step "keyless injection: $kInjected chosen packets to node1, spoofed from the router"
  local counter before delivered written
  vz_spawn node1 "$W/count.out" "${ATTACKER[@]}" count "$IP1" "$kInjectPort" 30 >/dev/null
  counter=$VZ_SPAWNED_PID
  vz_wait_for 5 grep -q listening "$W/count.out" || fail_now "the listener on node1 did not start"
  before="$(device_rx 1)"
  vz_exec evil "${ATTACKER[@]}" inject "$STATE" "$MAC1" "$kInjected" "$kInjectPort" | sed 's/^/         /'
  sleep 1
  # The listener ends at a datagram of node1's own (it counts it too).
  vz_exec node1 python3 -c 'import socket, sys; socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(b"end", (sys.argv[1], int(sys.argv[2])))' \
    "$IP1" "$kInjectPort"
  vz_wait_for 10 grep -q received "$W/count.out"
  vz_stop_pid "$counter"
  delivered=$(($(sed -n 's/^received //p' "$W/count.out") - 1))
  # Anything the daemon wrote to the device meanwhile (nothing else flows
  # now): a forged frame whose garbage passes the padding check is not the
  # chosen packet, but it reaches the device.
  written=$(($(device_rx 1) - before))
  attack_result injection $((delivered > 0)) \
    "$kInjected keyless packets sent, $delivered of the chosen packets reached node1's address ($written packets written to its device)"
  check "node1 still reaches node2" ping_ok 1 "$IP2" 3
}

attack_redirect() {
  step "path redirect: forged LAN/connection answers naming node1's MAC, sent to node2"
  steal_path redirect 5 1 "of node2's frames for node1 reached the attacker"
}

attack_answer() {
  step "pulse answers from the attacker's address and from the router's test port, to node2"
  local fake taken=""
  vz_exec evil "${ATTACKER[@]}" answer "$STATE" "$MAC2" | sed 's/^/         /'
  sleep 1
  for fake in 192.0.2.99:999 192.0.2.98:998; do
    grep -q "自己的外网地址: $fake" "$(vz_node_log 2)" && taken="$taken $fake"
  done
  attack_result answer "$([ -n "$taken" ] && echo 1 || echo 0)" "node2 took as its external address:${taken:- nothing}"
  [ -z "$taken" ] || heal 2 "$MAC2"
}

attack_flood() {
  step "pulse flood: $kFloodMacs MACs pulsed from nat1's public address (a third party)"
  local target="$VZ_NAT1_WAN:4444" intros
  vz_exec evil "${ATTACKER[@]}" flood "$STATE" "$target" "$kFloodMacs" "$kFloodSeconds" >"$W/flood.out"
  sed 's/^/         /' "$W/flood.out"
  intros="$(sed -n 's/.*router sent \([0-9]*\) introductions.*/\1/p' "$W/flood.out")"
  intros="${intros:-0}"
  attack_result flood $((intros > kFloodBound)) \
    "$intros introductions to $target within ${kFloodSeconds} s (bound $kFloodBound)"
  check "node1 still reaches node2" ping_ok 1 "$IP2" 3
}

# Last but one: a claim that got through stays with the router for minutes.
attack_takeover() {
  step "address takeover: pulses claiming node1's virtual address under another MAC"
  # The router introduces the claim at once.
  steal_path takeover 6 1.5 "frames sealed for the claimant reached the attacker" keep
}

# stop_node1 MOMENT: prints whether node1's daemon outlived the refusals.
stop_node1() {
  local pid
  pid="$(vz_node_pid 1)"
  vz_exec evil "${ATTACKER[@]}" stop "$STATE" "$MAC1" "$1" | sed 's/^/         /' >&2
  sleep 1
  if process_gone "$pid"; then
    echo "node1's daemon ended (exitreason.txt: $(head -n 1 "$(vz_node_dir 1)/exitreason.txt" 2>/dev/null))"
  else
    echo "node1's daemon kept running"
  fi
}

attack_stop() {
  step "remote stop: PulseRefused to node1 spoofed from the router"
  local said
  said="$(stop_node1 quiet)"
  attack_result stop "$([[ $said == *ended* ]] && echo 1 || echo 0)" "at a quiet moment: $said"
  # Right after a pulse the node expects its router's answer, and a refusal
  # spoofed from the router's address looks the same until packets are
  # authenticated: reported, not asserted.
  if [[ $said == *kept* ]]; then
    said="$(stop_node1 raced)"
    attack_result stop-raced "$([[ $said == *ended* ]] && echo 1 || echo 0)" "right after node1's pulse: $said"
  fi
}

for attack in ${VZ_ATTACKS:-injection redirect answer flood takeover stop}; do
  "attack_$attack"
done
print_summary
[ -n "${VZ_ATTACK_DEBUG:-}" ] && dump_logs
fail_if_any
echo "PASS: attacks run"
