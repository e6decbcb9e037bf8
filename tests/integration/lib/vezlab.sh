# The servers and nodes of a virtual network on the standard topology
# (topology.sh), for the end-to-end test, the demo and the benchmark. Source
# netns.sh and topology.sh first, then call vz_lab_init. Every file lives
# below $VZ_WORK, which vz_ns_cleanup removes; every daemon runs inside one of
# our namespaces, so the cleanup ends it too.
#
# Node N (1 or 2) runs in namespace "nodeN" from the program directory
# $VZ_WORK/nN, which holds a copy of veznet: the daemon keeps its files beside
# its executable (log/<group>.log, .veznet-cache/).

VZ_GROUP="${VZ_GROUP:-home}"
VZ_ROUTER_PORT=6802
VZ_CONFIG_PORT=6801
VZ_PROBE_ECHOES=50

# vz_lab_init VEZNET VEZSERVER: the binaries to use and a fresh work directory.
vz_lab_init() {
  VZ_VEZNET="$1"
  VZ_VEZSERVER="$2"
  VZ_WORK="$(mktemp -d /tmp/vznet.XXXXXX)" || return 1
  VZ_NS_TMPDIRS+=("$VZ_WORK")
}

# vz_lab_start VEZNET VEZSERVER TOOL...: the common start of a namespace test.
# Skips the test (exit 77) without root, namespaces or one of the tools;
# otherwise builds the standard topology, and on every exit removes what was
# made and lists failed checks (report_failures, when the test defines it).
vz_lab_start() {
  local veznet="$1" vezserver="$2" tool
  shift 2
  if ! vz_can_run; then
    echo "skipped: needs root, /dev/net/tun, ip netns and nft"
    exit 77
  fi
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "skipped: $tool is missing (scripts/install-deps installs it)"
      exit 77
    fi
  done
  vz_ns_init
  trap 'vz_ns_cleanup; if declare -F report_failures >/dev/null; then report_failures; fi' EXIT
  vz_lab_init "$veznet" "$vezserver" || exit 1
  vz_topology_up || {
    echo "FAIL: could not build the namespaces"
    exit 1
  }
}

# vz_server_start NAME [vezserver all options...]: `vezserver all` in the
# server namespace, router on $VZ_SRV_IP:6802 and configuration server on
# :6801, its data below $VZ_WORK/NAME; waits (bounded) until both listen.
# Sets VZ_SERVER_PID.
vz_server_start() {
  local dir="$VZ_WORK/$1"
  shift
  mkdir -p "$dir"
  rm -f "$dir/port" "$dir/config-port"
  vz_spawn srv "$dir/server.log" "$VZ_VEZSERVER" all --listen "$VZ_SRV_IP:$VZ_ROUTER_PORT" \
    --config-listen "$VZ_SRV_IP:$VZ_CONFIG_PORT" --data-dir "$dir/data" --config-dir "$dir/configs" \
    --port-file "$dir/port" --config-port-file "$dir/config-port" "$@" >/dev/null
  VZ_SERVER_PID=$VZ_SPAWNED_PID
  vz_wait_for 20 test -s "$dir/port" -a -s "$dir/config-port"
}

# vz_server_stop: SIGTERM to the server; returns its exit status.
vz_server_stop() {
  vz_stop_pid "$VZ_SERVER_PID"
}

# vz_mkini DOCUMENT OUT: the parameter file pointing nodes at DOCUMENT on our
# configuration server.
vz_mkini() {
  "$VZ_VEZSERVER" mkini --server "$VZ_SRV_IP" --port "$VZ_CONFIG_PORT" --path "$1" --out "$2" >/dev/null
}

vz_node_dir() { printf '%s/n%s' "$VZ_WORK" "$1"; }
vz_node_cache() { printf '%s/n%s/.veznet-cache' "$VZ_WORK" "$1"; }
vz_node_log() { printf '%s/n%s/log/%s.log' "$VZ_WORK" "$1" "$VZ_GROUP"; }

# vz_node_prepare N INI: a program directory with veznet and the parameter file.
vz_node_prepare() {
  local dir
  dir="$(vz_node_dir "$1")"
  mkdir -p "$dir/.veznet-cache" && cp "$VZ_VEZNET" "$dir/veznet" && cp "$2" "$dir/.veznet-cache/ini.dat"
}

# vz_veznet N WORD [options...]: run veznet in node N's namespace.
vz_veznet() {
  local n="$1"
  shift
  vz_exec "node$n" "$(vz_node_dir "$n")/veznet" "$@"
}

# vz_node_start N [options...]: start node N's daemon with the status interface.
vz_node_start() {
  local n="$1"
  shift
  vz_veznet "$n" start -gn "$VZ_GROUP" -infoapi "$@"
}

vz_node_stop() { vz_veznet "$1" stop -gn "$VZ_GROUP"; }

# vz_node_api N PATH: one request to node N's loopback status interface.
vz_node_api() {
  local port
  port="$(cat "$(vz_node_cache "$1")/$VZ_GROUP.port" 2>/dev/null)" || return 1
  vz_exec "node$1" curl -sf --max-time 2 "http://127.0.0.1:$port$2"
}

vz_node_is_running() { [ "$(vz_node_api "$1" /getpulsestatus)" = running ]; }

# vz_node_wait_running N SECONDS: the router has answered node N's pulse.
vz_node_wait_running() { vz_wait_for "$2" vz_node_is_running "$1"; }

# vz_node_ip N: node N's virtual address without the prefix length.
vz_node_ip() {
  local text
  text="$(cat "$(vz_node_cache "$1")/$VZ_GROUP.ip" 2>/dev/null)" || return 1
  printf '%s' "${text%%/*}"
}

# vz_node_pid N: the daemon's process id from its lock file.
vz_node_pid() { tr -dc 0-9 <"$(vz_node_cache "$1")/$VZ_GROUP.lock" 2>/dev/null; }

# vz_node_nat_type N: the NAT type of the node's last pulse answer, from its log.
vz_node_nat_type() {
  grep -o '组网正常/[^.]*' "$(vz_node_log "$1")" 2>/dev/null | tail -n 1 | cut -d/ -f2
}

# vz_node_path_said N: the path node N's log names for its last forwarded
# frame to a peer (needs -nd or -d): "direct", "LAN", "router" or "none".
vz_node_path_said() {
  local line
  line="$(grep -E 'send data to .*\) (directly|by LAN)\.$|redirect data to .*\) by router\.$' \
    "$(vz_node_log "$1")" 2>/dev/null | tail -n 1)"
  case "$line" in
    *directly.) echo direct ;;
    *"by LAN.") echo LAN ;;
    *"by router.") echo router ;;
    *) echo none ;;
  esac
}

vz_server_rx_packets() { vz_exec srv cat /sys/class/net/eth0/statistics/rx_packets; }

# vz_path_probe N IP: pings IP from node N ($VZ_PROBE_ECHOES echoes, 20 ms apart) and
# prints which way they went, judged by the packets the server namespace
# received meanwhile: a relayed echo brings the router two (request and
# reply), a direct one none; pulses and introductions add a few. Prints
# "direct", "relayed", "mixed" or "unreachable" and the received-packet count.
vz_path_probe() {
  local before after delta answered
  before="$(vz_server_rx_packets)"
  vz_exec "node$1" ping -q -c "$VZ_PROBE_ECHOES" -i 0.02 -W 1 "$2" >/dev/null 2>&1 && answered=1
  after="$(vz_server_rx_packets)"
  delta=$((after - before))
  if [ -z "${answered:-}" ]; then
    echo "unreachable $delta"
  elif [ "$delta" -ge $((VZ_PROBE_ECHOES * 9 / 5)) ]; then
    echo "relayed $delta"
  elif [ "$delta" -le $((VZ_PROBE_ECHOES * 3 / 10)) ]; then
    echo "direct $delta"
  else
    echo "mixed $delta"
  fi
}
