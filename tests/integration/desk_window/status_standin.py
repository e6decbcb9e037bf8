#!/usr/bin/env python3
"""Stand-in for a running node's loopback status interface: answers the
paths the window asks for with a connected node, three peers and the NAT
type its routers reported, and publishes its port as the node does
(<cache>/<group>.port). Usage: status_standin.py CACHE_DIR GROUP. Ends on
SIGTERM or when its parent test ends it by PID."""
import http.server
import json
import os
import sys

PEERS = {"peers": [
    {"ip": "10.8.0.2", "path": "direct", "reason": ""},
    {"ip": "10.8.0.3", "path": "LAN", "reason": ""},
    {"ip": "10.8.0.9", "path": "router", "reason": "both sides symmetric NAT"},
]}
ANSWERS = {
    "/getvirtualip": "10.8.0.7/24",
    "/getnetmask": "24",
    "/getpulsestatus": "running",
    "/nattype": json.dumps({"type": 7, "name": "Port restricted NAT", "name_cn": "端口限制型",
                            "from_router": True}),
    "/peers.json": json.dumps(PEERS),
}


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = ANSWERS.get(self.path)
        if body is None:
            self.send_error(404)
            return
        data = body.encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


def main():
    cache, group = sys.argv[1], sys.argv[2]
    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    tmp = os.path.join(cache, group + ".port.tmp")
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, os.path.join(cache, group + ".port"))
    server.serve_forever()


if __name__ == "__main__":
    main()
