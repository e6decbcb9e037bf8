#!/usr/bin/env bash
# Self-update end to end: `vezserver all` and `vezserver update` in the server
# namespace, nodes behind NATs. A 1.1.0 node learns of a published 1.1.1,
# refuses every download that fails its checks, then replaces its program file
# and comes back running the new one; with VEZDESK and VEZDESK_NEXT a 1.1.0
# desktop ("vezdesk serve", no display needed) does the same. Replays of what
# the publisher signed (the older build as 9.9.9, and with VEZDESK the desktop
# program as veznet 9.9.9), through the server or planted in its store, install
# nothing. Usage:
# update_test.sh VEZNET VEZNET_NEXT VEZSERVER REPLAY [VEZDESK VEZDESK_NEXT].
# Exits 77 (skipped) without root, /dev/net/tun, ip netns or nft.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
lib="$here/../lib"
source "$lib/netns.sh"
source "$lib/topology.sh"
source "$lib/vezlab.sh"
source "$here/../network/checks.sh"

if { [ $# -ne 4 ] && [ $# -ne 6 ]; } || [ ! -x "$1" ] || [ ! -x "$2" ] || [ ! -x "$3" ] || [ ! -x "$4" ]; then
  echo "usage: $0 VEZNET VEZNET_NEXT VEZSERVER REPLAY [VEZDESK VEZDESK_NEXT] (built binaries)" >&2
  exit 2
fi
REPLAY="$4"
DESK="${5:-}"
DESK_NEXT="${6:-}"
if ! vz_can_run || ! command -v curl >/dev/null; then
  echo "skipped: needs root, /dev/net/tun, ip netns, nft and curl"
  exit 77
fi

vz_ns_init
trap 'vz_ns_cleanup; report_failures' EXIT
vz_lab_init "$1" "$3" || exit 1
NEXT="$2"
vz_topology_up || { echo "FAIL: could not build the namespaces"; exit 1; }
W="$VZ_WORK"
UPDATE="$VZ_SRV_IP:8031"

same_file() { cmp -s "$1" "$2"; }
log_has() { grep -qF -- "$2" "$(vz_node_log "$1")"; }
# out_is N EXPECTED STATUS WORD: veznet WORD in node N prints EXPECTED and ends with STATUS.
out_is() {
  local out status
  out="$(vz_veznet "$1" "$4" 2>/dev/null)"
  status=$?
  [ "$out" = "$2" ] && [ "$status" -eq "$3" ] || { echo "      got status $status: $out"; return 1; }
}
# publish_as KEY: veznet 1.1.1 publishes itself from node 1 signed with KEY.
publish_as() {
  vz_exec node1 env VEZ_UPDATE_SERVER="$UPDATE" VEZ_PUBLISH_KEY="$1" "$W/release/veznet" publish 2>"$W/publish.err"
}
program_of() { printf '%s/veznet' "$(vz_node_dir "$1")"; }
served() { printf '%s/update/data/programs/' "$W"; ls "$W/update/data/programs" | grep -- "^$NAME-1\.1\.1\$"; }
# replay ARGS...: the outsider's tool, run from node 1's namespace.
replay() { vz_exec node1 "$REPLAY" "$@"; }
# plant NAME VERSION PROGRAM INDEX: what an attacker who holds the update
# server's store serves: PROGRAM as NAME VERSION, with the signed index INDEX
# (as the server kept it for another publication) renamed to VERSION.
plant() {
  cp "$3" "$W/update/data/programs/$1-$2"
  { echo "$2"; tail -n +2 "$4"; } >"$W/update/data/latest/$1"
}

# ---------------------------------------------------------------------------
step "keys, servers and a 1.1.0 node"

"$VZ_VEZSERVER" keygen --out "$W/keys" >/dev/null || fail_now "keygen failed"
"$VZ_VEZSERVER" keygen --out "$W/stranger" >/dev/null || fail_now "second keygen failed"
check "publisher.key is mode 0600" test "$(stat -c %a "$W/keys/publisher.key")" = 600
check "keygen keeps an existing key" not quietly "$VZ_VEZSERVER" keygen --out "$W/keys"
mkdir -p "$W/update" "$W/release"
cp "$NEXT" "$W/release/veznet"
vz_spawn srv "$W/update/server.log" "$VZ_VEZSERVER" update --listen "$UPDATE" --http-listen "$VZ_SRV_IP:8032" \
  --data-dir "$W/update/data" --pubkey "$W/keys/publisher.pub" --port-file "$W/update/port" >/dev/null
vz_wait_for 20 test -s "$W/update/port" || fail_now "vezserver update did not start (see $W/update/server.log)"
vz_server_start main || fail_now "vezserver all did not start"
vz_mkini default "$W/default.ini" || fail_now "vezserver mkini failed"
vz_node_prepare 1 "$W/default.ini"
vz_node_prepare 2 "$W/default.ini"
cp "$(program_of 1)" "$W/original"
export VEZ_UPDATE_SERVER="$UPDATE"
check "latestversion before any publication: 软件尚未发布., status 0" out_is 1 "软件尚未发布." 0 latestversion
fail_if_any

# ---------------------------------------------------------------------------
step "publications: a stranger's is refused, the publisher's is stored"

publish_as "$W/stranger/publisher.key" >"$W/publish.out"
check "stranger: status 1" test $? -eq 1
check "stranger: ❌程序发布失败." grep -qF "❌程序发布失败." "$W/publish.out"
check "stranger: nothing is served" out_is 1 "软件尚未发布." 0 latestversion
vz_exec node1 env VEZ_UPDATE_SERVER="$UPDATE" VEZ_PUBLISH_KEY="$W/keys/publisher.key" "$W/original" publish \
  >"$W/publish.out" 2>>"$W/publish.err"
check "the publisher's 1.1.0: status 0" test $? -eq 0
NAME="$(ls "$W/update/data/latest")"
# What an outsider keeps of the signed 1.1.0 for a later replay.
check "an outsider records the signed 1.1.0" quietly replay fetch "$UPDATE" "$NAME" "$W/signed-1.1.0"
cp "$W/update/data/latest/$NAME" "$W/index-1.1.0"
publish_as "$W/keys/publisher.key" >"$W/publish.out"
check "publisher: status 0" test $? -eq 0
check "publisher: progress up to 100%" grep -qF "发布应用程序...(100%)" "$W/publish.out"
check "publisher: ✅程序发布成功,版本： 1.1.1" grep -qF "✅程序发布成功,版本： 1.1.1" "$W/publish.out"
check "latestversion: Version: 1.1.1, status 1" out_is 1 "Version: 1.1.1" 1 latestversion
check "version: type, own and server version, status 1" out_is 1 \
  $'Application Type: desktop\nCurrent Version: 1.1.0\nNewest Server Version: 1.1.1' 1 version
check "the served file is the release" same_file "$(served)" "$W/release/veznet"
range_answer() {
  vz_exec node1 curl -s --max-time 5 -D - -o /dev/null -H "Range: bytes=$1" \
    "http://$VZ_SRV_IP:8032/programs/$(basename "$(served)")" | tr -d '\r'
}
check "a range is served as 206 with its Content-Range" grep -q "^Content-Range: bytes 0-9/" <(range_answer 0-9)
check "a range past the end is 416" grep -q "^HTTP/1.1 416" <(range_answer 99999999-)
fail_if_any

# ---------------------------------------------------------------------------
step "downloads that fail their checks leave the program untouched"

export VEZ_UPDATE_PUBKEY="$W/keys/publisher.pub" VEZ_UPDATE_INTERVAL=1
cp "$(served)" "$W/good"
# A node that trusts another publisher: the signed note does not check out.
VEZ_UPDATE_PUBKEY="$W/stranger/publisher.pub" vz_node_start 2 >/dev/null
# The served file cut short, then changed at the same length: the hash fails.
head -c 1000000 "$W/good" >"$(served)"
vz_node_start 1 >/dev/null
check "node 1 up" vz_node_wait_running 1 30
check "cut file refused: 程序下载成功，但哈希检验失败." vz_wait_for 30 log_has 1 "程序下载成功，但哈希检验失败."
check "node 1's program untouched" same_file "$(program_of 1)" "$W/original"
cp "$W/good" "$(served)"
printf 'X' | dd of="$(served)" bs=1 seek=5000 conv=notrunc 2>/dev/null
sleep 3
check "changed file refused, program untouched" same_file "$(program_of 1)" "$W/original"
check "node 2 refuses the publisher it does not trust" \
  vz_wait_for 20 log_has 2 "update to 1.1.1 refused: the note's signature is not the publisher's"
check "node 2's program untouched" same_file "$(program_of 2)" "$W/original"
check "no .old beside either program" test ! -e "$(program_of 1).old" -a ! -e "$(program_of 2).old"
fail_if_any

# ---------------------------------------------------------------------------
step "the node replaces itself with 1.1.1 and comes back running it"

old_pid="$(vz_node_pid 1)"
cp "$W/good" "$(served)"
check "program file is the release" vz_wait_for 60 same_file "$(program_of 1)" "$W/release/veznet"
check "previous program kept as veznet.old" same_file "$(program_of 1).old" "$W/original"
new_running() { local p; p="$(vz_node_pid 1)"; [ -n "$p" ] && [ "$p" != "$old_pid" ] && kill -0 "$p"; }
check "a new daemon process holds the lock file" vz_wait_for 30 new_running
check "the old daemon ended" vz_wait_for 10 not kill -0 "$old_pid"
check "node 1 running again" vz_node_wait_running 1 30
check "its log says it replaced 1.1.0" log_has 1 "程序已更新到最新版本。 updated from 1.1.0 to 1.1.1"
check "it runs 1.1.1" out_is 1 $'Application Type: desktop\nCurrent Version: 1.1.1\nNewest Server Version: 1.1.1' 1 version
sleep 3
check "no further update once current" test "$(grep -cF "程序已更新到最新版本。" "$(vz_node_log 1)")" -le 1
vz_node_stop 2 >/dev/null
fail_if_any

# ---------------------------------------------------------------------------
step "the signed 1.1.0 replayed as 9.9.9 installs nothing"

cp "$W/release/veznet" "$W/current"
replay publish "$UPDATE" "$W/signed-1.1.0" "$W/original" "$NAME" 9.9.9 >"$W/replay.out"
check "the server refuses the replay" test $? -eq 1
check "latestversion still 1.1.1" out_is 1 "Version: 1.1.1" 1 latestversion
check "no 9.9.9 is kept" test ! -e "$W/update/data/programs/$NAME-9.9.9"
cp "$W/update/data/latest/$NAME" "$W/index-1.1.1"
plant "$NAME" 9.9.9 "$W/original" "$W/index-1.1.0"
check "served from the store anyway, the node refuses it and says why" \
  vz_wait_for 20 log_has 1 "update to 9.9.9 refused: the signed note gives version 1.1.0"
check "node 1's program is still 1.1.1" same_file "$(program_of 1)" "$W/current"
check "nothing was downloaded" test ! -e "$(program_of 1).download"
check "node 1 still runs" vz_node_is_running 1
cp "$W/index-1.1.1" "$W/update/data/latest/$NAME"
rm -f "$W/update/data/programs/$NAME-9.9.9"
vz_node_stop 1 >/dev/null
fail_if_any

# ---------------------------------------------------------------------------
if [ -n "$DESK" ]; then
  step "a 1.1.0 desktop replaces itself with 1.1.1 and comes back running it"

  D="$W/desk"
  mkdir -p "$D/inbox"
  cp "$DESK" "$D/vezdesk"
  cp "$DESK" "$W/desk-original"
  cp "$DESK_NEXT" "$W/release/vezdesk"
  # desk_says PROGRAM EXPECTED STATUS WORD [KEY]: vezdesk WORD in node 1 prints EXPECTED
  # (a leading part of it when EXPECTED ends in "*") and ends with STATUS.
  desk_says() {
    local out status
    out="$(vz_exec node1 env VEZ_UPDATE_SERVER="$UPDATE" VEZ_PUBLISH_KEY="${5:-}" "$1" "$4" 2>>"$D/words.err")"
    status=$?
    # shellcheck disable=SC2053
    [[ "$out" == $2 ]] && [ "$status" -eq "$3" ] || { echo "      got status $status: $out"; return 1; }
  }
  check "serverversion before any publication: CheckProgram Error, status 0" \
    desk_says "$D/vezdesk" "CheckProgram Error: *" 0 serverversion
  check "version before any publication: own version, CheckProgram Error, status 0" \
    desk_says "$D/vezdesk" $'Version: 1.1.0\nCheckProgram Error: *' 0 version
  vz_spawn node1 "$D/desk.log" env VEZ_UPDATE_SERVER="$UPDATE" VEZ_UPDATE_PUBKEY="$W/keys/publisher.pub" \
    VEZ_UPDATE_INTERVAL=1 "$D/vezdesk" serve --inbox "$D/inbox" --port 6238 >/dev/null
  desk_pid="$VZ_SPAWNED_PID"
  check "the desktop serves files" vz_wait_for 20 grep -qF '"Listening"' "$D/desk.log"
  check "a stranger's desktop publication: ❌程序发布失败., status 1" \
    desk_says "$W/release/vezdesk" "*❌程序发布失败." 1 publish "$W/stranger/publisher.key"
  sleep 3
  check "after it the desktop's program is untouched, no .old" \
    eval 'same_file "$D/vezdesk" "$W/desk-original" && [ ! -e "$D/vezdesk.old" ]'
  check "the same desktop process still runs" kill -0 "$desk_pid"
  check "the publisher's desktop publication: progress, ✅程序发布成功,版本： 1.1.1, status 0" \
    desk_says "$W/release/vezdesk" $'*发布应用程序...(100%)\n✅程序发布成功,版本： 1.1.1' 0 publish "$W/keys/publisher.key"
  check "serverversion: Version: 1.1.1, status 1" desk_says "$W/desk-original" "Version: 1.1.1" 1 serverversion
  DESK_NAME="$(ls "$W/update/data/latest" | grep -vxF -- "$NAME")"
  check "an outsider records the signed desktop program" \
    quietly replay fetch "$UPDATE" "$DESK_NAME" "$W/signed-desk"
  cp "$W/update/data/latest/$DESK_NAME" "$W/index-desk"
  check "version: Version: 1.1.0, Server Version: 1.1.1, status 1" \
    desk_says "$W/desk-original" $'Version: 1.1.0\nServer Version: 1.1.1' 1 version
  check "the desktop's program file becomes the release" vz_wait_for 60 same_file "$D/vezdesk" "$W/release/vezdesk"
  check "its previous program is kept as vezdesk.old" same_file "$D/vezdesk.old" "$W/desk-original"
  check "it drew its download progress" vz_wait_for 10 grep -qF "downloading...(100%)" "$D/desk.log"
  new_desk() { grep -o 'runs now as process [0-9]*' "$D/desk.log" | grep -o '[0-9]*$'; }
  check "it started the new program file" vz_wait_for 20 new_desk
  new_pid="$(new_desk)"
  check "the previous desktop process ended" vz_wait_for 10 process_gone "$desk_pid"
  check "the new process runs the 1.1.1 program" cmp -s "/proc/$new_pid/exe" "$W/release/vezdesk"
  check "with the same arguments" \
    eval '[ "$(tr "\0" " " <"/proc/$new_pid/cmdline")" = "$D/vezdesk serve --inbox $D/inbox --port 6238 " ]'
  desk_listens() { vz_exec node1 ss -Hltnp "sport = :6238" | grep -q "pid=$new_pid,"; }
  check "and serves files on the same port" vz_wait_for 20 desk_listens
  check "vezdesk version now says 1.1.1" desk_says "$D/vezdesk" $'Version: 1.1.1\nServer Version: 1.1.1' 1 version
  sleep 3
  check "no further update once current" eval 'kill -0 "$new_pid" && same_file "$D/vezdesk.old" "$W/desk-original"'
  [ "$VZ_STEP_FAILED" -ne 0 ] && tail -n 30 "$D/desk.log" "$D/words.err"
  [ -n "$new_pid" ] && kill -TERM "$new_pid" 2>/dev/null
  vz_wait_for 10 process_gone "$new_pid"
  fail_if_any

  # -------------------------------------------------------------------------
  step "the desktop program replayed as veznet 9.9.9 installs nothing"

  vz_node_start 1 >/dev/null
  check "node 1 up again" vz_node_wait_running 1 30
  replay publish "$UPDATE" "$W/signed-desk" "$W/release/vezdesk" "$NAME" 9.9.9 >"$W/replay.out"
  check "the server refuses the replay" test $? -eq 1
  check "latestversion still 1.1.1" out_is 1 "Version: 1.1.1" 1 latestversion
  plant "$NAME" 9.9.9 "$W/release/vezdesk" "$W/index-desk"
  check "served from the store anyway, the node refuses another program's note" \
    vz_wait_for 20 log_has 1 "update to 9.9.9 refused: the signed note is for $DESK_NAME"
  check "node 1's program is still veznet 1.1.1" same_file "$(program_of 1)" "$W/current"
  check "nothing was downloaded" test ! -e "$(program_of 1).download"
  check "node 1 still runs" vz_node_is_running 1
  vz_node_stop 1 >/dev/null
  fail_if_any
fi
echo
echo "update end-to-end test passed"
