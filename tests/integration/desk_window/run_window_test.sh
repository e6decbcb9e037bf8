#!/usr/bin/env bash
# The real window under Xvfb, with a stand-in veznet that records its
# arguments: (1) a screenshot of the 470x640 window matches the reference
# within a tolerance, so a blank or broken page fails; (2) a click on the
# start button reaches veznet with the expected argument vector; (3) a
# navigation to another scheme is refused and the page stays ours.
# Usage: run_window_test.sh VEZDESK REFERENCE.png [SHOT.png]. Status 77 = skipped.
set -euo pipefail
vezdesk="$1"
reference="$2"
keep_shot="${3:-}"
for tool in xvfb-run xwininfo import compare; do
  if ! command -v "$tool" >/dev/null; then
    echo "window test skipped: $tool missing"
    exit 77
  fi
done

work="$(mktemp -d /tmp/vezdesk-window-XXXXXX)"
trap 'rm -rf "$work"' EXIT
cp "$vezdesk" "$work/vezdesk"
cat >"$work/veznet" <<'STANDIN'
#!/bin/sh
# Stand-in node: records one argument per line, then prints veznet's start line.
dir="$(dirname "$0")"
for a in "$@"; do printf '%s\n' "$a"; done >"$dir/args.tmp"
mv "$dir/args.tmp" "$dir/veznet.args"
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
[ -n "$keep_shot" ] && cp "$work/shot.png" "$keep_shot"
size="$(cat "$work/window.size")"
echo "window size: $size"
[ "$size" = "470x640" ] || { echo "FAIL: window is $size, not 470x640"; exit 1; }
differing="$(compare -metric AE -fuzz 12% "$work/shot.png" "$reference" "$work/diff.png" 2>&1 || true)"
echo "pixels differing from the reference: $differing of 300800"
# A blank page differs in well over 40000 pixels (button, banner, texts).
if ! [ "${differing%%.*}" -lt 6000 ] 2>/dev/null; then
  echo "FAIL: the window does not look like the reference"
  exit 1
fi

echo "== the view stays on its own page"
# A navigation to another scheme is refused (and logged); the page, still ours,
# then reaches veznet through the bridge.
session "$(when_ready 'location.href = "ftp://example.invalid/x"; setTimeout(() => window.app.call("TestNatType"), 1000);')"
[ "$(head -1 "$work/veznet.args" 2>/dev/null)" = "nattype" ] || { echo "FAIL: the page left its origin"; exit 1; }
grep -q "refused to open ftp://example.invalid/x" "$work/vezclient.log" || { echo "FAIL: refusal not logged"; exit 1; }
echo "navigation refused"

echo "== a click on start reaches veznet"
if [ "$(id -u)" -ne 0 ]; then
  echo "click part skipped: not root (veznet would be started through pkexec)"
  exit 0
fi
group='my home "1" $(x) `y`'
printf '%s\n' "$group" >"$work/.veznet-cache/lastgroup.name"
session "$(when_ready 'document.getElementById("tcp_ports").value = "80,443"; document.getElementById("btn_start").click();')"
expected="$(printf '%s\n' start -gn "$group" -vip "" "-tcpports=80,443" "-udpports=" -dev tun -infoapi)"
actual="$(cat "$work/veznet.args")"
if [ "$actual" != "$expected" ]; then
  echo "FAIL: veznet got"; printf '%s\n' "$actual"; echo "expected"; printf '%s\n' "$expected"
  exit 1
fi
echo "veznet got the expected arguments"
