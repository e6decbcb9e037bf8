#!/usr/bin/env bash
# End to end: `vezserver all` and two veznet daemons, each behind its own NAT,
# in network namespaces of this test. Usage: network_test.sh VEZNET VEZSERVER
# Exits 77 (skipped) without root, /dev/net/tun, `ip netns`, nft or the
# clients it drives (curl, ping, socat). Every namespace, process and file it
# makes is removed on exit, also on failure or interruption.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
lib="$here/../lib"
source "$lib/netns.sh"
source "$lib/topology.sh"
source "$lib/vezlab.sh"
source "$here/checks.sh"

# Node 1 sends one datagram per system call and reads its device without
# offloads (one packet per read); node 2 batches its sends and splits the
# large segments of its offloading device: every transfer below crosses
# between the two kinds, which must interoperate.
vz_node_start() {
  local n="$1"
  shift
  if [ "$n" = 1 ]; then
    (export VEZ_NO_FAST_PATH=1 VEZ_NO_OFFLOAD=1 && vz_veznet 1 start -gn "$VZ_GROUP" -infoapi "$@")
  else
    vz_veznet "$n" start -gn "$VZ_GROUP" -infoapi "$@"
  fi
}

if [ $# -ne 2 ] || [ ! -x "$1" ] || [ ! -x "$2" ]; then
  echo "usage: $0 VEZNET VEZSERVER (built binaries)" >&2
  exit 2
fi
vz_lab_start "$1" "$2" curl ping socat sha256sum
W="$VZ_WORK"

# ---------------------------------------------------------------------------
step "a router that refuses the group ends the node with status 1"

vz_server_start refusing --allow-groups 1 || fail_now "vezserver all did not start (see $W/refusing/server.log)"
vz_mkini default "$W/default.ini" || fail_now "vezserver mkini failed"
vz_node_prepare 1 "$W/default.ini"
# In the foreground the daemon's own exit status can be seen.
timeout 60 ip netns exec "$(vz_ns node1)" "$(vz_node_dir 1)/veznet" daemon -gn "$VZ_GROUP" >/dev/null 2>&1
status=$?
check "address allocation refused: daemon status 1 (got $status)" test "$status" -eq 1
check "exitreason.txt names the refusal" grep -q PERMISSION_DENIED "$(vz_node_dir 1)/exitreason.txt"
check "no lock file" test ! -e "$(vz_node_cache 1)/$VZ_GROUP.lock"
check "the log names the fix (--allow-groups)" grep -q "hint: the router .* does not serve this group" \
  "$(vz_node_log 1)"
vz_server_stop

# A second router that refuses the group, listed after one that allocates:
# the node comes up, then the refusal of its pulse must end it.
vz_server_start main --metrics-port 0 --metrics-port-file "$W/main/metrics-port" || fail_now "vezserver all did not start (see $W/main/server.log)"
mkdir -p "$W/refuser"
vz_spawn srv "$W/refuser/server.log" "$VZ_VEZSERVER" router --listen "$VZ_SRV_IP:6812" \
  --data-dir "$W/refuser/data" --port-file "$W/refuser/port" --allow-groups 1 >/dev/null
vz_wait_for 20 test -s "$W/refuser/port" || fail_now "second router did not start"
{
  cat "$W/main/configs/default.yaml"
  printf '  - UDPUrl: "%s:6812"\n    TestPort: 6813\n    Publickey: |\n' "$VZ_SRV_IP"
  sed 's/^/      /' "$W/refuser/data/router.pub"
} >"$W/main/configs/refused.yaml"
vz_mkini refused "$W/refused.ini"
cp "$W/refused.ini" "$(vz_node_cache 1)/ini.dat"
rm -f "$(vz_node_dir 1)/exitreason.txt"
# The daemon may be gone before its lock file could be read: take its PID
# from what start prints.
out="$(vz_node_start 1 2>/dev/null)"
pid="$(sed -n 's/^start veznet service\.\.\.\.\.\.\([0-9]*\),.*/\1/p' <<<"$out")"
check "daemon started (pid ${pid:-none})" test -n "$pid"
check "daemon ended after the refused pulse" vz_wait_for 30 process_gone "$pid"
check "exitreason.txt is exactly 路由返回心跳异常\\n" file_is "$(vz_node_dir 1)/exitreason.txt" $'路由返回心跳异常\n'
check "the log names the fix for the refused pulse" grep -q "hint: a router refuses this group" "$(vz_node_log 1)"
check "no lock file" test ! -e "$(vz_node_cache 1)/$VZ_GROUP.lock"
cp "$W/default.ini" "$(vz_node_cache 1)/ini.dat"
fail_if_any

# ---------------------------------------------------------------------------
step "two nodes behind port-restricted cone NATs come up"

vz_node_prepare 2 "$W/default.ini"
for n in 1 2; do
  out="$(vz_node_start "$n" -nd)"
  check "node$n start: $out" test -n "$out"
done
for n in 1 2; do
  check "node$n running within 20 s" vz_node_wait_running "$n" 20
  node_up_checks "$n"
done
fail_if_any
IP1="$(vz_node_ip 1)"
IP2="$(vz_node_ip 2)"
echo "   addresses: node1 $IP1, node2 $IP2"

data_checks "cone NATs" direct
peers_checks "cone NATs" direct ""
fail_if_any

# ---------------------------------------------------------------------------
step "a stopped node is unreachable; back with an inbound TCP port list"

pid="$(vz_node_pid 2)"
out="$(vz_node_stop 2)"
check "stop prints the daemon: $out" grep -q "stop veznet service......$pid" <<<"$out"
check "daemon $pid ended" vz_wait_for 10 process_gone "$pid"
for f in "$VZ_GROUP.lock" "$VZ_GROUP-pulse.dat" "$VZ_GROUP.ip"; do
  check "$f removed" test ! -e "$(vz_node_cache 2)/$f"
done
check "status says not started" grep -q "veznet not started." <<<"$(vz_veznet 2 status -gn "$VZ_GROUP")"
check "node1 cannot reach the stopped node" not ping_ok 1 "$IP2" 3

vz_node_start 2 -nd -tcpports 5201 >/dev/null
check "node2 running again" vz_node_wait_running 2 20
check "node2 has its address back ($IP2)" test "$(vz_node_ip 2)" = "$IP2"
check "ping node1 -> node2 again" vz_wait_for 15 ping_ok 1 "$IP2" 1
check "ping node2 -> node1 again" ping_ok 2 "$IP1" 3
check "TCP to allowed port 5201 passes" tcp_reaches 1 2 5201
check "TCP to port 5202, not in the list, is blocked" not tcp_reaches 1 2 5202
fail_if_any

# ---------------------------------------------------------------------------
step "security level 1: frames flow only to peers with a registered certificate"

vz_node_stop 1 >/dev/null
vz_wait_for 10 test ! -e "$(vz_node_cache 1)/$VZ_GROUP.lock"
vz_node_start 1 -nd -al 1 >/dev/null
check "node1 (-al 1) running" vz_node_wait_running 1 20
# The introduction of node2 is what makes node1 drop frames to it; before
# it node1 knows no key for node2 at all.
check "node1 was introduced to node2" vz_wait_for 15 grep -q "$IP2 NAT类型" "$(vz_node_log 1)"
check "ping node1 -> node2 fails without the certificate" not ping_ok 1 "$IP2" 3
vz_veznet 2 exportcert -o "$W/node2.cert" >/dev/null
check "node2 exported its certificate" test -s "$W/node2.cert"
check "node1 registered it" quietly vz_veznet 1 registercert -certfile "$W/node2.cert"
# Certificates are read on the next introduction; routers repeat those every 60 s.
start=$SECONDS
check "ping node1 -> node2 flows within 75 s of registering" vz_wait_for 75 ping_ok 1 "$IP2" 1
echo "   flowed after $((SECONDS - start)) s"
check "ping node2 -> node1" ping_ok 2 "$IP1" 3
fail_if_any

# ---------------------------------------------------------------------------
step "symmetric NATs: no direct path, the router relays"

for n in 1 2; do vz_node_stop "$n" >/dev/null; done
for n in 1 2; do vz_wait_for 10 test ! -e "$(vz_node_cache "$n")/$VZ_GROUP.lock"; done
vz_nat_mode random || fail_now "could not make the NATs symmetric"
for n in 1 2; do
  : >"$(vz_node_log "$n")"
  vz_node_start "$n" -nd >/dev/null
done
for n in 1 2; do
  check "node$n running" vz_node_wait_running "$n" 20
done
fail_if_any
data_checks "symmetric NATs" relayed
peers_checks "symmetric NATs" router "both sides symmetric NAT"
check "router /metrics parses: 2 members, relayed bytes, introductions" "$VZ_PY" "$here/metrics_check.py" \
  'vez_router_members==2' 'vez_router_relayed_bytes_total>=1' 'vez_router_introductions_sent_total>=2' \
  'vez_router_pulses_answered_total>=2' <<<"$(vz_exec srv curl -sf --max-time 2 \
  "http://127.0.0.1:$(cat "$W/main/metrics-port")/metrics")"
fail_if_any

# ---------------------------------------------------------------------------
step "stop ends both daemons and removes their files"
for n in 1 2; do
  pid="$(vz_node_pid "$n")"
  vz_node_stop "$n" >/dev/null
  check "node$n daemon $pid ended" vz_wait_for 10 process_gone "$pid"
  for f in "$VZ_GROUP.lock" "$VZ_GROUP-pulse.dat" "$VZ_GROUP.ip"; do
    check "node$n $f removed" test ! -e "$(vz_node_cache "$n")/$f"
  done
  check "node$n has no utun1 left" not vz_exec "node$n" test -e /sys/class/net/utun1
done
check "vezserver all ends with status 0 on SIGTERM" vz_server_stop
fail_if_any
echo "PASS: all steps"
