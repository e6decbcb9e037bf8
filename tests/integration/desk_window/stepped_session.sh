#!/bin/sh
# Inside xvfb-run: runs the window in DIR with the page script SCRIPT and
# takes one screenshot per name given: shot k (DIR/NAME.png) once the page's
# record (.veznet-cache/lastgroup.name) reaches step k; the page waits for
# it (.veznet-cache/shot.lock holds the last shot taken). Every wait is
# bounded; the window is ended by its PID.
# Usage: stepped_session.sh DIR SCRIPT NAME...
cd "$1" || exit 1
rm -f .veznet-cache/shot.lock
VEZDESK_TEST_SCRIPT="$2" ./vezdesk >window.out 2>&1 & pid=$!
shift 2
k=1
for name in "$@"; do
  i=0
  while [ $i -lt 240 ] && ! grep -q "\"step\":$k[,}]" .veznet-cache/lastgroup.name 2>/dev/null; do
    sleep 0.25
    i=$((i + 1))
  done
  id=$(xwininfo -root -tree | grep '"Vezline' | awk '{print $1}' | head -1)
  [ -n "$id" ] && import -window "$id" "$name.png"
  echo "$k" >.veznet-cache/shot.lock
  k=$((k + 1))
done
# The page's last step, after the last shot.
i=0
while [ $i -lt 120 ] && ! grep -q "\"step\":$k[,}]" .veznet-cache/lastgroup.name 2>/dev/null; do
  sleep 0.25
  i=$((i + 1))
done
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit 0
