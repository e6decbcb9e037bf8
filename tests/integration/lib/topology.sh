# The standard test network: an "internet" switch namespace, a server
# namespace, and two sites, each a NAT router namespace with one node
# namespace behind it. Source netns.sh first.
#
#   srv 203.0.113.1 --+                      +-- nat1 wan 203.0.113.11 | lan 198.51.100.1/25   -- node1 198.51.100.2
#                     +-- wan (bridge br0) --+
#                                            +-- nat2 wan 203.0.113.12 | lan 198.51.100.129/25 -- node2 198.51.100.130
#
# The nodes reach the server through their NATs; they cannot reach each
# other's private addresses, and the NATs drop unsolicited inbound traffic.
# VZ_NAT_MODE=random makes both NATs symmetric (see vz_masquerade); the NATs
# can be switched later with vz_nat_mode.

VZ_SRV_IP=203.0.113.1
VZ_NAT1_WAN=203.0.113.11
VZ_NAT2_WAN=203.0.113.12
VZ_NODE1_IP=198.51.100.2
VZ_NODE2_IP=198.51.100.130

vz_topology_up() {
  vz_ns_add wan && vz_ns_add srv && vz_ns_add nat1 && vz_ns_add nat2 && vz_ns_add node1 && vz_ns_add node2 || return 1
  vz_bridge wan br0
  vz_link srv eth0 "$VZ_SRV_IP/24" wan p-srv ""
  vz_link nat1 wan0 "$VZ_NAT1_WAN/24" wan p-nat1 ""
  vz_link nat2 wan0 "$VZ_NAT2_WAN/24" wan p-nat2 ""
  vz_bridge_port wan br0 p-srv
  vz_bridge_port wan br0 p-nat1
  vz_bridge_port wan br0 p-nat2
  vz_link nat1 lan0 198.51.100.1/25 node1 eth0 "$VZ_NODE1_IP/25"
  vz_link nat2 lan0 198.51.100.129/25 node2 eth0 "$VZ_NODE2_IP/25"
  ip -n "$(vz_ns node1)" route add default via 198.51.100.1
  ip -n "$(vz_ns node2)" route add default via 198.51.100.129
  vz_nat_mode "${VZ_NAT_MODE:-}"
}

# vz_nat_mode [random]: (re)configure both NATs; "" is the port-restricted cone.
vz_nat_mode() {
  vz_masquerade nat1 wan0 "$1" && vz_masquerade nat2 wan0 "$1"
}
