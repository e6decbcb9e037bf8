# Step reporting and the checks of the end-to-end test. Sourced by
# network_test.sh after vezlab.sh; uses its $W work directory.

VZ_STEP=0
VZ_FAILED=()
VZ_STEP_FAILED=0

step() {
  VZ_STEP=$((VZ_STEP + 1))
  VZ_STEP_FAILED=0
  echo
  echo "== step $VZ_STEP: $1"
}

# check DESCRIPTION CMD...: runs CMD, reports ok or FAIL; failures are
# collected and the run goes on to the end of the step.
check() {
  local what="$1"
  shift
  if "$@"; then
    echo "   ok    $what"
  else
    echo "   FAIL  $what"
    VZ_FAILED+=("step $VZ_STEP: $what")
    VZ_STEP_FAILED=1
  fi
}

not() { ! "$@"; }
quietly() { "$@" >/dev/null 2>&1; }

# Logs that explain a failure: the tail of each node's log and the server's.
dump_logs() {
  local f
  for f in "$VZ_WORK"/n*/log/*.log "$VZ_WORK"/*/server.log; do
    [ -f "$f" ] || continue
    echo "---- last lines of $f"
    tail -n 25 "$f" | grep -v '^[A-Za-z0-9+/=]*$'
  done
}

fail_now() {
  echo "   FAIL  $1"
  VZ_FAILED+=("step $VZ_STEP: $1")
  dump_logs
  exit 1
}

# A failed step leaves nothing sound to build the next ones on.
fail_if_any() {
  if [ "$VZ_STEP_FAILED" -ne 0 ]; then
    dump_logs
    exit 1
  fi
}

report_failures() {
  [ ${#VZ_FAILED[@]} -eq 0 ] && return
  echo
  echo "FAILED checks:"
  printf '  %s\n' "${VZ_FAILED[@]}"
}

# A process counts as gone once it no longer exists or is a zombie (a
# detached daemon's parent may never reap it).
process_gone() {
  [ -n "$1" ] || return 1
  [ ! -e "/proc/$1" ] || grep -q '^[0-9]* (.*) Z' "/proc/$1/stat" 2>/dev/null
}

# file_is FILE TEXT: the file holds exactly TEXT.
file_is() {
  [ -f "$1" ] && [ "$(od -An -c "$1")" = "$(printf '%s' "$2" | od -An -c)" ]
}

# ping_ok N IP COUNT: at least one of COUNT echoes from node N came back.
ping_ok() { vz_exec "node$1" ping -q -c "$3" -i 0.2 -W 1 "$2" >/dev/null 2>&1; }

# tiny_pings_ok N IP: three echoes without data (28-byte IP packets), all answered.
tiny_pings_ok() { vz_exec "node$1" ping -q -c 3 -i 0.2 -w 3 -s 0 "$2" >/dev/null 2>&1; }

# ping_avg N IP: average round trip in ms over 10 echoes.
ping_avg() {
  vz_exec "node$1" ping -q -c 10 -i 0.1 -W 1 "$2" 2>/dev/null | sed -n 's|^rtt [^=]*= [^/]*/\([^/]*\)/.*|\1|p'
}

node_up_checks() {
  local n="$1" cache ip pid
  cache="$(vz_node_cache "$n")"
  ip="$(cat "$cache/$VZ_GROUP.ip" 2>/dev/null)"
  pid="$(vz_node_pid "$n")"
  check "node$n address file holds an address/len ($ip)" grep -Eq '^[0-9.]+/[0-9]+$' <<<"$ip"
  check "node$n utun1 carries $ip" grep -q "inet $ip " <<<"$(vz_exec "node$n" ip -4 -o addr show dev utun1)"
  check "node$n utun1 MTU is 1168" test "$(vz_exec "node$n" cat /sys/class/net/utun1/mtu)" = 1168
  check "node$n /getvirtualip answers $ip" test "$(vz_node_api "$n" /getvirtualip)" = "$ip"
  check "node$n /getnetmask answers ${ip#*/}" test "$(vz_node_api "$n" /getnetmask)" = "${ip#*/}"
  check "node$n /getpulsestatus answers running" test "$(vz_node_api "$n" /getpulsestatus)" = running
  check "node$n other paths are 404" test "$(vz_exec "node$n" curl -s -o /dev/null -w '%{http_code}' \
    --max-time 2 "http://127.0.0.1:$(cat "$cache/$VZ_GROUP.port")/nothing")" = 404
  check "node$n pulse file holds 1\\n" file_is "$cache/$VZ_GROUP-pulse.dat" $'1\n'
  check "node$n lock file names a live daemon ($pid)" not process_gone "$pid"
  check "node$n status reports the daemon" grep -q "veznet service($pid) is running......" \
    <<<"$(vz_veznet "$n" status -gn "$VZ_GROUP")"
}

# listen N PORT PROTO FILE: socat in node N's namespace writes what arrives
# at its virtual address into FILE; waits until it listens. Sets LISTENER.
listen() {
  local address flag
  case "$3" in
    tcp) address="TCP-LISTEN:$2,bind=$(vz_node_ip "$1"),reuseaddr" flag=-ltn ;;
    udp) address="UDP-RECV:$2,bind=$(vz_node_ip "$1")" flag=-lun ;;
  esac
  vz_spawn "node$1" "$4.log" socat -u "$address" "CREATE:$4" >/dev/null
  LISTENER=$VZ_SPAWNED_PID
  vz_wait_for 5 listening "$1" "$2" "$flag"
}

listening() { vz_exec "node$1" ss -H "$3" "sport = :$2" | grep -q .; }

# tcp_reaches FROM TO PORT: a short TCP message from node FROM arrives at
# node TO's port.
tcp_reaches() {
  local file="$W/tcp-$1-$2-$3" ok=1
  printf 'hello %s\n' "$3" >"$file.sent"
  listen "$2" "$3" tcp "$file" || return 1
  if vz_exec "node$1" timeout 10 socat -u "FILE:$file.sent" "TCP:$(vz_node_ip "$2"):$3,connect-timeout=3" \
    2>/dev/null; then
    vz_wait_for 5 process_gone "$LISTENER" && cmp -s "$file" "$file.sent" && ok=0
  fi
  vz_stop_pid "$LISTENER"
  return $ok
}

# tcp_transfer FROM TO PORT: sends $W/blob from node FROM to node TO and
# compares checksums; prints the rate.
tcp_transfer() {
  local file="$W/recv-$1-$2" t0 t1 ok=1 sent got
  listen "$2" "$3" tcp "$file" || return 1
  t0=$(date +%s%N)
  if vz_exec "node$1" timeout 60 socat -u "FILE:$W/blob" "TCP:$(vz_node_ip "$2"):$3,connect-timeout=5" \
    2>/dev/null && vz_wait_for 30 process_gone "$LISTENER"; then
    t1=$(date +%s%N)
    sent="$(sha256sum <"$W/blob" | cut -c1-64)"
    got="$(sha256sum <"$file" | cut -c1-64)"
    echo "         $(($(stat -c %s "$file") / 1048576)) MiB in $(((t1 - t0) / 1000000)) ms," \
      "$((($(stat -c %s "$W/blob") * 8 / 1000) / ((t1 - t0) / 1000000 + 1))) Mbit/s, sha256 ${got:0:16}…"
    [ "$sent" = "$got" ] && ok=0
  fi
  vz_stop_pid "$LISTENER"
  rm -f "$file"
  return $ok
}

# udp_exchange FROM TO PORT: datagrams of 16, 1372 (a full frame), 1400 (an
# 8-byte tail fragment on the tunnel) and 8000 bytes arrive whole and in order.
udp_exchange() {
  local file="$W/udp-$1-$2" size ok=1
  listen "$2" "$3" udp "$file" || return 1
  : >"$file.sent"
  for size in 16 1372 1400 8000; do
    head -c "$size" /dev/urandom >"$W/datagram"
    cat "$W/datagram" >>"$file.sent"
    vz_exec "node$1" socat -u "FILE:$W/datagram" "UDP-SENDTO:$(vz_node_ip "$2"):$3"
  done
  vz_wait_for 5 test "$(stat -c %s "$file")" -ge "$(stat -c %s "$file.sent")"
  cmp -s "$file" "$file.sent" && ok=0
  [ $ok -eq 0 ] || echo "         received $(stat -c %s "$file") of $(stat -c %s "$file.sent") bytes"
  vz_stop_pid "$LISTENER"
  return $ok
}

# udp_bursts FROM TO PORT: runs of equal datagrams (64, 1000 and 1372 bytes),
# which the receiving node may join into one device write, arrive each with
# its own length and bytes, in order (udp_burst.py).
udp_bursts() {
  local out attempt
  # UDP may lose datagrams on two loaded cores (the router path, with the
  # port scans still going): a burst that lost some, but had none altered or
  # out of order, is sent once more. Altered or reordered fails at once.
  for attempt in 1 2; do
    out="$W/burst-$1-$2-$attempt"
    vz_spawn "node$2" "$out" "$VZ_PY" "$here/udp_burst.py" recv "$(vz_node_ip "$2")" "$3" 460 >/dev/null
    local receiver=$VZ_SPAWNED_PID
    vz_wait_for 5 grep -q listening "$out" || return 1
    vz_exec "node$1" "$VZ_PY" "$here/udp_burst.py" send "$(vz_node_ip "$2")" "$3"
    vz_wait_for 20 process_gone "$receiver"
    vz_stop_pid "$receiver"
    sed -n 2p "$out" | sed 's/^/         /'
    grep -q "received 460 of 460, altered 0, in order True" "$out" && return 0
    grep -q "altered 0, in order True" "$out" || return 1
  done
  return 1
}

# path_is N IP WANT: the probe (vezlab.sh) finds the path WANT, retried for
# a few seconds while a direct path is still being negotiated.
path_is() {
  local got
  for _ in 1 2 3 4 5; do
    got="$(vz_path_probe "$1" "$2")"
    echo "         probe: ${got% *} (server received ${got#* } packets for $VZ_PROBE_ECHOES echoes); node's log says: $(vz_node_path_said "$1")"
    [ "${got% *}" = "$3" ] && return 0
    sleep 1
  done
  return 1
}

# data_checks VARIANT PATH: traffic both ways between the two running nodes.
# Datagrams go before the bulk transfers: a slice lost under load can spoil
# the reassembly of a later datagram from the same sender for a while.
data_checks() {
  local a b ipb
  [ -s "$W/blob" ] || head -c $((50 * 1048576)) /dev/urandom >"$W/blob"
  for a in 1 2; do
    echo "   node$a NAT type (its log): $(vz_node_nat_type "$a")"
  done
  for a in 1 2; do
    b=$((3 - a))
    ipb="$(vz_node_ip "$b")"
    check "$1: ping node$a -> node$b ($ipb), avg $(ping_avg "$a" "$ipb") ms" ping_ok "$a" "$ipb" 3
    check "$1: 28-byte IP packets node$a -> node$b, all 3 answered" tiny_pings_ok "$a" "$ipb"
    check "$1: path node$a -> node$b is $2" path_is "$a" "$ipb" "$2"
    check "$1: UDP node$a -> node$b" udp_exchange "$a" "$b" $((5300 + a))
    check "$1: UDP bursts node$a -> node$b" udp_bursts "$a" "$b" $((5320 + a))
  done
  for a in 1 2; do
    b=$((3 - a))
    check "$1: 50 MiB TCP node$a -> node$b, same sha256" tcp_transfer "$a" "$b" $((5310 + a))
  done
  fail_if_any
}

# peers_checks VARIANT PATH REASON: `veznet peers` on each node names the
# other node's path and the reason for it, as JSON and as a table; the node's
# /metrics parses and counts frames on that path.
# Debian's python3, which has the Prometheus parser (python3-prometheus-client).
VZ_PY=/usr/bin/python3
[ -x "$VZ_PY" ] || VZ_PY=python3

peers_checks() {
  local a b ipb json table metric_path
  case "$2" in LAN) metric_path=lan ;; *) metric_path="$2" ;; esac
  for a in 1 2; do
    b=$((3 - a))
    ipb="$(vz_node_ip "$b")"
    json="$(vz_veznet "$a" peers -gn "$VZ_GROUP" --json 2>&1)"
    check "$1: node$a peers --json: $ipb is $2 (${3:-no reason})" \
      "$VZ_PY" "$here/peers_check.py" "$ipb" "$2" "$3" <<<"$json"
    table="$(vz_veznet "$a" peers -gn "$VZ_GROUP" 2>&1)"
    echo "$table" | sed 's/^/         /'
    check "$1: node$a peers table has $ipb on $2" grep -Eq "^$ipb +$2 " <<<"$table"
    check "$1: node$a /metrics parses, frames sent on $metric_path" \
      "$VZ_PY" "$here/metrics_check.py" "vez_node_frames_sent_total{path=\"$metric_path\"}>=1" \
      'vez_node_pulse_answers_total>=1' 'vez_node_introductions_total>=1' <<<"$(vz_node_api "$a" /metrics)"
  done
}
