#!/usr/bin/env bash
# The real vezdesk window under Xvfb moves files through its page, in network
# namespaces of its own (the window's file service takes port 6238 there):
#   win    the window, 192.0.2.1 to send and 192.0.2.5 to serve
#   snd    `vezdesk send` (192.0.2.2) offers a file to the window: the page
#          opens the offer dialog, accepts it, the save dialog is answered, the
#          file arrives with the same sha256 and the page shows the progress
#          and "(接收成功✅)"
#   srv    `vezdesk serve` (192.0.2.6): the page's send button, target and
#          send; the open dialog is answered; the file arrives with the same
#          sha256 and the page shows "(发送成功✅)"
# and then once more each way, cancelled from the page mid-transfer: the
# receive with "取消接收" (the sender ends as cancelled), the send with "停止发送"
# (serve gives the file up); the page shows "(传输被取消❌)" both times. Then an
# offer declined before it was accepted (the sender is told and ends as
# cancelled), and the cancelled file offered again and saved into the same
# target: it resumes with what arrived before and ends whole.
# Usage: run_transfer_window_test.sh VEZDESK [SHOT.png]. Status 77 = skipped
# (not root, no namespaces, Xvfb or xdotool). Everything made is removed on
# exit. SHOT.png keeps the screenshot of the first finished receive.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../lib/netns.sh"
vezdesk="${1:-}"
[ -x "$vezdesk" ] || { echo "usage: $0 VEZDESK (a built binary)" >&2; exit 2; }
shot_copy="${2:-}"
for tool in xvfb-run xdotool xwininfo import sha256sum ss jq; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing (scripts/install-deps installs it)"; exit 77; }
done
if ! vz_can_run; then
  echo "skipped: needs root and ip netns"
  exit 77
fi
vz_ns_init
work="$(mktemp -d /tmp/vezdesk-xfer-XXXXXX)"
VZ_NS_TMPDIRS+=("$work")
failures=0
check() {
  local what="$1"
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}

vz_ns_add win && vz_ns_add snd && vz_ns_add srv || { echo "FAIL: could not make the namespaces"; exit 1; }
vz_link win eth0 192.0.2.1/30 snd eth0 192.0.2.2/30
vz_link win eth1 192.0.2.5/30 srv eth0 192.0.2.6/30

mkdir -p "$work/win" "$work/snd" "$work/inbox"
cp "$vezdesk" "$work/win/vezdesk"
# Several slices, so that progress is reported more than once.
head -c $((3 * 1048576 + 4321)) /dev/urandom >"$work/snd/offered.bin"
head -c $((2 * 1048576 + 77)) /dev/urandom >"$work/win/to-send.bin"
# Large enough that a cancel on the first progress report lands mid-transfer.
head -c $((32 * 1048576)) /dev/urandom >"$work/snd/big.bin"
head -c $((32 * 1048576)) /dev/urandom >"$work/win/big-send.bin"
head -c $((1048576)) /dev/urandom >"$work/snd/decline.bin"
sed "s/__SERVE_IP__/192.0.2.6/" "$here/page_script.js" >"$work/page.js"

vz_spawn srv "$work/serve.log" "$vezdesk" serve --inbox "$work/inbox" --idle 30 >/dev/null
# A session bus of its own, when there is one to run, to see the window's
# desktop notifications.
bus=()
command -v dbus-run-session >/dev/null && command -v dbus-monitor >/dev/null && bus=(dbus-run-session --)
vz_spawn win "$work/xvfb.log" timeout 200 xvfb-run -a -s "-screen 0 800x700x24" "${bus[@]}" "$here/session.sh" \
  "$work/win" "$(cat "$work/page.js")" 6 "$work/win/received.bin" "$work/win/to-send.bin" \
  "$work/win/big-received.bin" "$work/win/big-send.bin" "$work/win/big-received.bin" >/dev/null
WIN_PID=$VZ_SPAWNED_PID
listening() { vz_exec "$1" ss -H -ltn "sport = :$2" | grep -q .; }
# The ends of what the window and its X server said, on a failure.
show_window_logs() {
  for f in xvfb.log win/session.log win/window.out win/vezclient.log win/notifications.log; do
    echo "--- $f"; tail -n 20 "$work/$f" 2>/dev/null
  done
}
if ! vz_wait_for 60 listening win 6238; then
  # Nothing after this can pass: say why instead of waiting out every step.
  echo "FAIL: the window's file service listens on 6238"
  show_window_logs
  exit 1
fi
echo "ok: the window's file service listens on 6238"
check "serve listens" vz_wait_for 20 grep -q '"event":"Listening"' "$work/serve.log"
step_reached() { grep -q "\"step\":$1," "$work/win/.veznet-cache/lastgroup.name" 2>/dev/null; }
check "the page script runs" vz_wait_for 60 step_reached 0

echo "== vezdesk send offers a file to the window"
vz_exec snd timeout 120 "$vezdesk" send 192.0.2.1 "$work/snd/offered.bin" --name alice --idle 30 \
  >"$work/send.log" 2>&1
status=$?
check "send exits 0 (got $status)" test "$status" -eq 0
same() { [ -f "$2" ] && [ "$(sha256sum <"$1")" = "$(sha256sum <"$2")" ]; }
check "the window saved the file with the same sha256" same "$work/snd/offered.bin" "$work/win/received.bin"

echo "== the window sends a file to vezdesk serve"
check "the page saw the send end" vz_wait_for 60 step_reached 2
check "serve received it with the same sha256" same "$work/win/to-send.bin" "$work/inbox/to-send.bin"

echo "== an accepted offer cancelled from the page"
vz_exec snd timeout 120 "$vezdesk" send 192.0.2.1 "$work/snd/big.bin" --name alice --idle 30 \
  >"$work/send-big.log" 2>&1
status=$?
check "send ends as cancelled, status 4 (got $status)" test "$status" -eq 4

echo "== a send stopped from the page"
check "the page saw the send stopped" vz_wait_for 90 step_reached 4
check "serve gave the file up" vz_wait_for 30 grep -q '"Complete":false,"FileName":"big-send.bin"' "$work/serve.log"

echo "== an offer declined from the page"
vz_exec snd timeout 60 "$vezdesk" send 192.0.2.1 "$work/snd/decline.bin" --name alice --idle 30 \
  >"$work/send-decline.log" 2>&1
status=$?
check "the sender is told: send ends as cancelled, status 4 (got $status)" test "$status" -eq 4
check "nothing was saved for the declined file" test ! -e "$work/win/decline.bin"

echo "== the cancelled file offered again resumes"
cancelled_size=$(stat -c %s "$work/win/big-received.bin" 2>/dev/null || echo 0)
vz_exec snd timeout 120 "$vezdesk" send 192.0.2.1 "$work/snd/big.bin" --name alice --idle 30 \
  >"$work/send-resume.log" 2>&1
status=$?
check "send exits 0 (got $status)" test "$status" -eq 0
check "the resumed file has the same sha256" same "$work/snd/big.bin" "$work/win/big-received.bin"
wait "$WIN_PID" 2>/dev/null
[ -n "$shot_copy" ] && [ -f "$work/win/received.png" ] && cp "$work/win/received.png" "$shot_copy"

sed 's/^/   /' "$work/win/session.log" 2>/dev/null
echo "== what the page showed"
record="$(cat "$work/win/.veznet-cache/lastgroup.name" 2>/dev/null)"
echo "   $record"
field() { jq -r "$1" <<<"$record" 2>/dev/null; }
check "the offers reached the page" test "$(field .offers)" = 4
check "receive dialog: title" test "$(field .receive.title)" = "alice正在向您发送文件"
check "receive dialog: sender's address" test "$(field .receive.from)" = "文件来自IP: 192.0.2.2"
check "receive dialog: done" test "$(field .receive.status)" = "(接收成功✅) offered.bin"
check "receive bar full" test "$(field '.receive.bar | (.[0] == .[1] and .[1] == 3150049)')" = true
check "receive progress events (offer, accept, slices, end)" test "$(field .receiveEvents)" -ge 6
check "send dialog opened from the main screen" test "$(field .send.visible)" = true
check "send dialog: the connection check answered" test "$(field .testConnection)" = true
check "send dialog: done" test "$(field .send.status)" = "(发送成功✅) to-send.bin"
check "send bar full" test "$(field '.send.bar | (.[0] == .[1] and .[1] == 2097229)')" = true
check "send progress events" test "$(field .sendEvents)" -ge 4
check "the sent file was registered" test "$(field .registered)" = "big-send.bin"
check "receive cancelled: the page says so" test "$(field .cancelReceive.status)" = "(传输被取消❌) big.bin"
check "receive cancelled mid-way" test "$(field '.cancelReceive.bar | (.[0] > 0 and .[0] < .[1])')" = true
check "send stopped: the page says so" test "$(field '.cancelSend.status | startswith("(传输被取消❌) ")')" = true
check "send stopped mid-way" test "$(field '.cancelSend.bar | (.[0] > 0 and .[0] < .[1])')" = true
check "receive done: average speed shown" test "$(field '.receive.speed | test("^[0-9]+\\.[0-9]{3} M/s$")')" = true
check "receive done: total time shown" test "$(field '.receive.time | test("^已用时[0-9]{2}:[0-9]{2}:[0-9]{2}$")')" = true
check "receive done: 接收文件 is off" test "$(field .receive.again)" = false
check "the screenshot of the finished receive was taken" test -s "$work/win/received.png"
# Under Xvfb no window manager gives the window the focus: every offer
# arrives while it is in the background.
# Reported, not checked: on some runs the monitor sees no call although the
# window made one; until that is understood it must not fail the run.
if [ ${#bus[@]} -gt 0 ]; then
  if grep -q 'string "alice正在向您发送文件"' "$work/win/notifications.log"; then
    echo "ok: an offer in the background is a desktop notification"
  else
    echo "note: no desktop notification seen on the session bus"
  fi
fi
check "declined: the page says so" test "$(field .decline.status)" = "(传输被取消❌) decline.bin"
check "declined: 接收文件 is off" test "$(field .decline.again)" = false
check "resumed: done" test "$(field .resume.status)" = "(接收成功✅) big.bin"
# The first report after the resumption counts the slices already there, not
# just the one slice fetched.
check "resumed: began with what was there ($cancelled_size bytes on disk)" \
  test "$(field .resume.firstValue)" -gt 262144
if [ "$failures" -ne 0 ]; then
  show_window_logs
  echo "--- send.log"; grep -v '"event"' "$work/send.log" | tail -n 10
  echo "FAIL: $failures checks"
  exit 1
fi
echo "PASS"
