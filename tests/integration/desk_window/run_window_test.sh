#!/usr/bin/env bash
# The real window under Xvfb, with a stand-in veznet that records its
# arguments: (1) a screenshot of the 470x640 window matches the reference
# within a tolerance, so a blank or broken page fails; (2) a click on the
# start button reaches veznet with the expected argument vector; (3) a
# navigation to another scheme is refused and the page stays ours.
# (4) With a stand-in status interface of a connected node, the main screen
# shows the NAT type the routers reported and the peers with their paths,
# and the NAT check, which fails for want of a STUN server, says why, that
# type and how to get the full test; both screens match their references
# (REFERENCE-connected.png, REFERENCE-nat.png beside REFERENCE.png); closing
# the window then says that the network stays up, and the window closes.
# Usage: run_window_test.sh VEZDESK REFERENCE.png [SHOT_DIR]. Status 77 = skipped.
# SHOT_DIR keeps every screenshot taken (to refresh the references); with it a
# screenshot unlike its reference is reported and the test goes on.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
vezdesk="$1"
reference="$2"
keep_shots="${3:-}"
for tool in xvfb-run xwininfo import compare python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "window test skipped: $tool missing"
    exit 77
  fi
done

work="$(mktemp -d /tmp/vezdesk-window-XXXXXX)"
standin=""
trap '[ -n "$standin" ] && kill "$standin" 2>/dev/null; rm -rf "$work"' EXIT
cp "$vezdesk" "$work/vezdesk"
cat >"$work/veznet" <<'STANDIN'
#!/bin/sh
# Stand-in node: records one argument per line, then prints veznet's start
# line; with nattype.fails beside it, fails as nattype does without a STUN server.
dir="$(dirname "$0")"
for a in "$@"; do printf '%s\n' "$a"; done >"$dir/args.tmp"
mv "$dir/args.tmp" "$dir/veznet.args"
if [ "$1" = nattype ] && [ -e "$dir/nattype.fails" ]; then
  echo "no STUN server configured: give one with -s host:port, or list them in NAT_STUN_SERVERS" >&2
  exit 1
fi
echo "start veznet service......4242,with group: $3"
STANDIN
chmod +x "$work/veznet"
mkdir -p "$work/.veznet-cache"

# session.sh SCRIPT [SHOT]: runs vezdesk with the page script SCRIPT until the
# stand-in has been called (bounded), screenshots the window into SHOT when
# given, and ends vezdesk by its PID.
cat >"$work/session.sh" <<'SESSION'
#!/bin/sh
cd "$(dirname "$0")"
rm -f veznet.args
VEZDESK_TEST_SCRIPT="$1" ./vezdesk & pid=$!
i=0
while [ $i -lt 120 ] && [ ! -e veznet.args ]; do sleep 0.25; i=$((i + 1)); done
if [ -n "${2:-}" ]; then
  id=$(xwininfo -root -tree | grep '"Vezline' | awk '{print $1}' | head -1)
  xwininfo -id "$id" | awk '/Width:|Height:/ {print $2}' | paste -sd x >window.size
  import -window "$id" "$2"
fi
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
SESSION
chmod +x "$work/session.sh"
session() { timeout 120 xvfb-run -a -s "-screen 0 800x700x24" "$work/session.sh" "$@"; }

# Page script: once the page shows the group name, do $1 (through the real bridge).
when_ready() {
  printf '%s' '(function ready(n) {
    if (!document.getElementById("pgroup_name").textContent && n < 100) return setTimeout(() => ready(n + 1), 100);
    document.getAnimations().forEach((a) => { a.currentTime = 0; a.pause(); });
    setTimeout(() => { '"$1"' }, 1000);
  })(0);'
}

echo "== screenshot compared with the reference"
printf 'home2026ab\n' >"$work/.veznet-cache/lastgroup.name"
# The NAT test's call of the stand-in tells the session the page is drawn.
session "$(when_ready 'window.app.call("TestNatType");')" "$work/shot.png"
size="$(cat "$work/window.size")"
echo "window size: $size"
[ "$size" = "470x640" ] || { echo "FAIL: window is $size, not 470x640"; exit 1; }
# like SHOT REFERENCE: the screenshot differs from the reference in few pixels.
like() {
  [ -n "$keep_shots" ] && cp "$1" "$keep_shots/"
  local differing
  differing="$(compare -metric AE -fuzz 12% "$1" "$2" "$work/diff.png" 2>&1 || true)"
  echo "$(basename "$1"): pixels differing from $(basename "$2"): $differing of 300800"
  # A blank page differs in well over 40000 pixels (button, banner, texts).
  if ! [ "${differing%%.*}" -lt 6000 ] 2>/dev/null; then
    echo "FAIL: the window does not look like the reference"
    # Refreshing the references: keep going to take every screenshot.
    [ -n "$keep_shots" ] || exit 1
  fi
}
like "$work/shot.png" "$reference"

echo "== the view stays on its own page"
# A navigation to another scheme is refused (and logged); the page, still ours,
# then reaches veznet through the bridge.
session "$(when_ready 'location.href = "ftp://example.invalid/x"; setTimeout(() => window.app.call("TestNatType"), 1000);')"
[ "$(head -1 "$work/veznet.args" 2>/dev/null)" = "nattype" ] || { echo "FAIL: the page left its origin"; exit 1; }
grep -q "refused to open ftp://example.invalid/x" "$work/vezclient.log" || { echo "FAIL: refusal not logged"; exit 1; }
echo "navigation refused"

echo "== connected: the NAT type and the peers; the NAT check without a STUN server"
printf 'home2026ab\n' >"$work/.veznet-cache/lastgroup.name"
python3 "$here/status_standin.py" "$work/.veznet-cache" home2026ab & standin=$!
i=0
while [ $i -lt 40 ] && [ ! -e "$work/.veznet-cache/home2026ab.port" ]; do sleep 0.25; i=$((i + 1)); done
touch "$work/nattype.fails"
cp "$here/stepped_session.sh" "$work/stepped_session.sh"
CLOSE_SHOT="$here/close_window.py" timeout 120 xvfb-run -a -s "-screen 0 800x700x24" \
  "$work/stepped_session.sh" "$work" "$(cat "$here/connected_script.js")" connected nat
rm -f "$work/nattype.fails"
kill "$standin" 2>/dev/null || true
wait "$standin" 2>/dev/null || true
standin=""
record="$(cat "$work/.veznet-cache/lastgroup.name")"
echo "page record: $record"
field() { python3 -c 'import json,sys; v=json.loads(sys.argv[1]); [v := v[k] for k in sys.argv[2:]]; print(v)' "$record" "$@"; }
[ "$(field nat_line)" = "本机NAT类型：端口限制型" ] || { echo "FAIL: the NAT type the routers reported is not shown"; exit 1; }
[ "$(field peers)" = "['10.8.0.2直连', '10.8.0.3局域网', '10.8.0.9中转双方都是对称型NAT']" ] ||
  { echo "FAIL: the peer list"; exit 1; }
case "$(field nat)" in
  "NAT类型检测未能进行："*"no STUN server configured"*"路由服务器报告的本机NAT类型：端口限制型（Port restricted NAT）"*stun_server*) ;;
  *) echo "FAIL: the NAT check does not say why it failed, the reported type and the way out"; exit 1 ;;
esac
[ "$(field natDone)" = True ] || { echo "FAIL: the NAT check still waits"; exit 1; }
grep -q "window closed while the node of group home2026ab runs" "$work/vezclient.log" ||
  { echo "FAIL: closing the window while the node runs said nothing"; exit 1; }
[ -s "$work/close.png" ] || { echo "FAIL: no message box when the window closed"; exit 1; }
[ -n "$keep_shots" ] && cp "$work/close.png" "$keep_shots/"
[ -e "$work/closed.txt" ] || { echo "FAIL: the window did not close after the message"; exit 1; }
like "$work/connected.png" "${reference%.png}-connected.png"
like "$work/nat.png" "${reference%.png}-nat.png"
echo "connected screen and NAT check as expected"

echo "== a click on start reaches veznet"
if [ "$(id -u)" -ne 0 ]; then
  echo "click part skipped: not root (veznet would be started through pkexec)"
  exit 0
fi
group='my home "1" $(x) `y`'
# Provisioned: without a parameter file the start would say so and not run veznet.
printf 'parameters' >"$work/.veznet-cache/ini.dat"
printf '%s\n' "$group" >"$work/.veznet-cache/lastgroup.name"
session "$(when_ready 'document.getElementById("tcp_ports").value = "80,443"; document.getElementById("btn_start").click();')"
expected="$(printf '%s\n' start -gn "$group" -vip "" "-tcpports=80,443" "-udpports=" -dev tun -infoapi)"
actual="$(cat "$work/veznet.args")"
if [ "$actual" != "$expected" ]; then
  echo "FAIL: veznet got"; printf '%s\n' "$actual"; echo "expected"; printf '%s\n' "$expected"
  exit 1
fi
echo "veznet got the expected arguments"
