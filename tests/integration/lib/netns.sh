# Network-namespace helpers for integration tests, the demo and benchmarks.
# Source this file. Every namespace and veth made here carries the prefix in
# VZ_NS_PREFIX (default "vz<pid>-"), is recorded, and is deleted by
# vz_ns_cleanup (installed as an EXIT/INT/TERM trap by vz_ns_init), so nothing
# is left behind even when a test fails. Directories listed in VZ_NS_TMPDIRS
# are removed by it too. Nothing here touches the host's own
# interfaces or routes: every address lives inside a namespace we made.

VZ_NS_PREFIX="${VZ_NS_PREFIX:-vz$$-}"
VZ_NS_CREATED=()
VZ_NS_PIDS=()
VZ_NS_TMPDIRS=()

vz_ns_init() {
  trap vz_ns_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

# vz_ns NAME -> prints the full namespace name.
vz_ns() { printf '%s%s' "$VZ_NS_PREFIX" "$1"; }

# vz_ns_add NAME: a namespace with loopback up.
vz_ns_add() {
  local ns
  ns="$(vz_ns "$1")"
  ip netns add "$ns" || return 1
  VZ_NS_CREATED+=("$ns")
  ip -n "$ns" link set lo up
}

# vz_exec NAME CMD...: run a command inside a namespace.
vz_exec() {
  local ns
  ns="$(vz_ns "$1")"
  shift
  ip netns exec "$ns" "$@"
}

# vz_link A IFA ADDRA B IFB ADDRB: a veth pair between two namespaces, with
# addresses in CIDR form (empty for none), both ends up.
vz_link() {
  local a b
  a="$(vz_ns "$1")"
  b="$(vz_ns "$4")"
  ip link add "vzt$$x" type veth peer name "vzt$$y" || return 1
  ip link set "vzt$$x" netns "$a" name "$2"
  ip link set "vzt$$y" netns "$b" name "$5"
  [ -n "$3" ] && ip -n "$a" addr add "$3" dev "$2"
  [ -n "$6" ] && ip -n "$b" addr add "$6" dev "$5"
  ip -n "$a" link set "$2" up
  ip -n "$b" link set "$5" up
}

# vz_bridge NAME BR: a bridge inside a namespace (the "internet" switch).
vz_bridge() {
  local ns
  ns="$(vz_ns "$1")"
  ip -n "$ns" link add "$2" type bridge && ip -n "$ns" link set "$2" up
}

# vz_bridge_port NAME BR IF: enslave an interface of that namespace to the bridge.
vz_bridge_port() {
  local ns
  ns="$(vz_ns "$1")"
  ip -n "$ns" link set "$3" master "$2"
}

# vz_masquerade NAME WANIF [MODE]: make a namespace a NAT router (forwarding
# on, source NAT to the WAN interface's address, unsolicited inbound dropped,
# also when addressed to the router itself). MODE "random" maps every new flow
# to a random port (a symmetric NAT: the mapping differs per destination, so
# hole punching cannot work); the default keeps the source port when it can
# and filters by address and port (a port-restricted cone NAT). Calling it
# again replaces the rules.
vz_masquerade() {
  local ns flags=""
  ns="$(vz_ns "$1")"
  [ "${3:-}" = random ] && flags=" fully-random"
  ip netns exec "$ns" sysctl -qw net.ipv4.ip_forward=1
  ip netns exec "$ns" nft delete table ip vznat 2>/dev/null
  # Dropping in the input hook, before conntrack confirms the flow, matters:
  # a confirmed entry for a refused packet would take the port that the
  # inside host's own reply needs, and the NAT would map that reply elsewhere.
  ip netns exec "$ns" nft -f - <<NFT
table ip vznat {
  chain postrouting {
    type nat hook postrouting priority 100; policy accept;
    oifname "$2" masquerade$flags
  }
  chain forward {
    type filter hook forward priority 0; policy drop;
    ct state established,related accept
    iifname != "$2" accept
  }
  chain input {
    type filter hook input priority 0; policy accept;
    iifname "$2" ct state != established,related drop
  }
}
NFT
}

# vz_spawn NAME LOGFILE CMD...: start a background process inside a
# namespace; its PID is recorded and ended by vz_ns_cleanup. The PID is
# printed and left in VZ_SPAWNED_PID: call it directly, not inside $(...),
# whose subshell would lose the record.
vz_spawn() {
  local ns log
  ns="$(vz_ns "$1")"
  log="$2"
  shift 2
  ip netns exec "$ns" "$@" >"$log" 2>&1 &
  VZ_SPAWNED_PID=$!
  VZ_NS_PIDS+=($!)
  echo $!
}

# vz_stop_pid PID: end one process started by vz_spawn (SIGTERM, then SIGKILL
# after 5 s) and forget it; prints nothing, returns the process's status.
vz_stop_pid() {
  local pid="$1" rest=() p status
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 25); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  status=$?
  for p in "${VZ_NS_PIDS[@]}"; do [ "$p" = "$pid" ] || rest+=("$p"); done
  VZ_NS_PIDS=("${rest[@]}")
  return "$status"
}

# vz_wait_for SECONDS CMD...: poll a condition every 0.2 s, bounded.
vz_wait_for() {
  local limit=$(( $1 * 5 ))
  shift
  local i
  for ((i = 0; i < limit; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  return 1
}

vz_ns_cleanup() {
  local pid ns dir
  for pid in "${VZ_NS_PIDS[@]}"; do
    kill -TERM "$pid" 2>/dev/null
  done
  for pid in "${VZ_NS_PIDS[@]}"; do
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.2
    done
    kill -KILL "$pid" 2>/dev/null
  done
  VZ_NS_PIDS=()
  for ns in "${VZ_NS_CREATED[@]}"; do
    # Processes started inside by other means (a daemon that detached itself)
    # are ended by their PID as the kernel lists them for this namespace.
    for pid in $(ip netns pids "$ns" 2>/dev/null); do
      kill -KILL "$pid" 2>/dev/null
    done
    ip netns del "$ns" 2>/dev/null
  done
  VZ_NS_CREATED=()
  for dir in "${VZ_NS_TMPDIRS[@]}"; do
    [ -n "$dir" ] && rm -rf -- "$dir"
  done
  VZ_NS_TMPDIRS=()
}

# vz_can_run: root, ip netns and nft available.
vz_can_run() {
  [ "$(id -u)" -eq 0 ] && command -v ip >/dev/null && command -v nft >/dev/null &&
    [ -c /dev/net/tun ] && ip netns add "vzprobe$$" 2>/dev/null && ip netns del "vzprobe$$"
}
