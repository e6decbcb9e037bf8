# The classic kinds of NAT and firewall as nftables recipes, for the STUN
# tests. Source netns.sh first. Each recipe replaces the table "vzkind" of one
# namespace and flushes its conntrack mappings, so kinds can follow each other.
#
#   vz_nat_kind NS WAN INSIDE KIND   NS forwards for one inside host INSIDE and
#                                    translates to its WAN interface's address:
#     full-cone        same mapping for every destination (the source port is
#                      kept), and anyone may send to it
#     restricted       same mapping; only IPs the inside host sent to may send back
#     port-restricted  same mapping; only IP:port pairs it sent to may send back
#     symmetric        a random port for every new destination (fully-random)
#     udp-drop         UDP is dropped in both directions
#   vz_host_firewall NS IF [KIND]    a host with a public address on IF:
#     open (default)   no filter: "not behind a NAT"
#     filtering        only answers from an address and port the host sent to
#                      get in (the symmetric UDP firewall of the NAT test)
#
# Inbound packets that no rule lets in are dropped in the input hook, before
# conntrack confirms them: a confirmed entry would take the port that the
# inside host's next mapping needs and make a cone NAT look symmetric.

vz_nat_kind() {
  local ns wan="$2" inside="$3" kind="$4" snat="masquerade" inbound="" outbound="" udp=""
  ns="$(vz_ns "$1")"
  case "$kind" in
    full-cone) inbound="iifname \"$wan\" meta l4proto udp dnat to $inside" ;;
    restricted)
      inbound="iifname \"$wan\" ip saddr @contacted meta l4proto udp dnat to $inside"
      outbound="iifname != \"$wan\" meta l4proto udp add @contacted { ip daddr }"
      ;;
    port-restricted) ;;
    symmetric) snat="masquerade fully-random" ;;
    udp-drop) udp="meta l4proto udp drop" ;;
    *)
      echo "vz_nat_kind: unknown kind $kind" >&2
      return 1
      ;;
  esac
  ip netns exec "$ns" sysctl -qw net.ipv4.ip_forward=1
  ip netns exec "$ns" nft delete table ip vzkind 2>/dev/null
  ip netns exec "$ns" nft -f - <<NFT || return 1
table ip vzkind {
  set contacted { type ipv4_addr; flags dynamic; }
  chain prerouting {
    type nat hook prerouting priority -100; policy accept;
    $inbound
  }
  chain postrouting {
    type nat hook postrouting priority 100; policy accept;
    oifname "$wan" $snat
  }
  chain forward {
    type filter hook forward priority 0; policy drop;
    $udp
    ct state established,related accept
    $outbound
    iifname != "$wan" accept
    iifname "$wan" ct status dnat accept
  }
  chain input {
    type filter hook input priority 0; policy accept;
    iifname "$wan" ct state != established,related drop
  }
}
NFT
  ip netns exec "$ns" conntrack -F >/dev/null 2>&1
  return 0
}

vz_host_firewall() {
  local ns
  ns="$(vz_ns "$1")"
  ip netns exec "$ns" nft delete table ip vzkind 2>/dev/null
  if [ "${3:-open}" = filtering ]; then
    # The host's own state: which address and port it sent to; only those answer.
    ip netns exec "$ns" nft -f - <<NFT || return 1
table ip vzkind {
  set sent { type ipv4_addr . inet_service; flags dynamic,timeout; timeout 2m; }
  chain output {
    type filter hook output priority 0; policy accept;
    oifname "$2" meta l4proto udp add @sent { ip daddr . udp dport }
  }
  chain input {
    type filter hook input priority 0; policy accept;
    iifname "$2" meta l4proto udp ip saddr . udp sport @sent accept
    iifname "$2" meta l4proto udp drop
  }
}
NFT
  fi
  return 0
}
