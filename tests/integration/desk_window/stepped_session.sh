#!/bin/sh
# Inside xvfb-run: runs the window in DIR with the page script SCRIPT and
# takes one screenshot per name given: shot k (DIR/NAME.png) once the page's
# record (.veznet-cache/lastgroup.name) reaches step k; the page waits for
# it (.veznet-cache/shot.lock holds the last shot taken). Every wait is
# bounded; the window is ended by its PID.
# Usage: [CLOSE_SHOT=close_window.py] stepped_session.sh DIR SCRIPT NAME...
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
# With CLOSE_SHOT: close the window as its close button does, screenshot the
# message box that answers (close.png), press its button, and let the
# program end by itself (bounded).
if [ -n "${CLOSE_SHOT:-}" ]; then
  main=$(xwininfo -root -tree | grep '"Vezline——' | awk '{print $1}' | head -1)
  [ -n "$main" ] && python3 "$CLOSE_SHOT" "$main"
  i=0
  box=""
  while [ $i -lt 40 ] && [ -z "$box" ]; do
    sleep 0.25
    box=$(xwininfo -root -tree | grep '"Vezline": (' | awk '{print $1}' | head -1)
    i=$((i + 1))
  done
  if [ -n "$box" ]; then
    sleep 0.5
    import -window "$box" close.png
    # Its default button, as a user presses it (repeated until the box is gone).
    j=0
    while [ $j -lt 10 ] && xwininfo -root -tree | grep -q '"Vezline": ('; do
      xdotool windowfocus --sync "$box" 2>/dev/null
      xdotool key Return 2>/dev/null
      sleep 0.5
      j=$((j + 1))
    done
  fi
  i=0
  while [ $i -lt 40 ] && kill -0 "$pid" 2>/dev/null; do sleep 0.25; i=$((i + 1)); done
  kill -0 "$pid" 2>/dev/null || echo "closed" >closed.txt
fi
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit 0
