#!/bin/sh
# Inside xvfb-run: runs the window with the page script, answers the native
# file dialogs it opens, in order, with the paths given (typed in), waits
# (bounded) until the page's record reaches the last step, and ends the
# window by its PID. Once the record reaches step 1 it takes a screenshot
# (DIR/received.png) and tells the page so (.veznet-cache/shot.lock).
# Usage: session.sh DIR SCRIPT LAST_STEP PATH...
cd "$1" || exit 1
rm -f .veznet-cache/shot.lock
# On a session bus of its own (dbus-run-session): record the desktop
# notifications the window sends (there is no notification service).
monitor=""
if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-monitor >/dev/null; then
  dbus-monitor --session "interface=org.freedesktop.Notifications" >notifications.log 2>/dev/null & monitor=$!
fi
VEZDESK_TEST_SCRIPT="$2" ./vezdesk >window.out 2>&1 & pid=$!
# Without a window manager the window takes the focus itself when it shows:
# once it is there, the focus goes to the screen, so the window is in the
# background when the first offer comes.
i=0
while [ $i -lt 80 ] && ! xwininfo -root -tree | grep -q '"Vezline——'; do sleep 0.25; i=$((i + 1)); done
sleep 1
xdotool windowfocus "$(xwininfo -root | awk '/Window id:/ {print $4}')" 2>/dev/null

# dialogs: the visible vezdesk windows besides the main window.
dialogs() {
  for id in $(xdotool search --onlyvisible --class vezdesk 2>/dev/null); do
    case "$(xdotool getwindowname "$id" 2>/dev/null)" in
      Vezline*) ;;
      *) echo "$id" ;;
    esac
  done
}

# shoot: the screenshot of step 1, once.
shoot() {
  [ -e .veznet-cache/shot.lock ] && return 0
  grep -q '"step":1,' .veznet-cache/lastgroup.name 2>/dev/null || return 0
  main=$(xwininfo -root -tree | grep '"Vezline' | awk '{print $1}' | head -1)
  [ -n "$main" ] && import -window "$main" received.png
  echo 1 >.veznet-cache/shot.lock
}

# answer PATH: waits for a dialog and enters PATH into it (its location field,
# which ctrl+L opens in the open dialog; the save dialog's name field takes a
# path too), then Return. Under load a keystroke can land before the field is
# ready, so the whole entry is repeated until the dialog is gone (bounded).
answer() {
  i=0
  while [ $i -lt 240 ]; do
    id="$(dialogs | head -n 1)"
    if [ -n "$id" ]; then
      k=0
      while [ $k -lt 5 ] && dialogs | grep -qx "$id"; do
        sleep 0.5
        xdotool windowfocus --sync "$id" 2>/dev/null
        xdotool key --window "$id" ctrl+l
        sleep 0.5
        xdotool key --window "$id" ctrl+a
        xdotool type --window "$id" --delay 30 "$1"
        sleep 0.5
        xdotool key --window "$id" Return
        j=0
        while [ $j -lt 16 ] && dialogs | grep -qx "$id"; do sleep 0.25; j=$((j + 1)); done
        k=$((k + 1))
      done
      echo "answered dialog $id with $1 ($k tries)" >>session.log
      return 0
    fi
    shoot
    sleep 0.25
    i=$((i + 1))
  done
  echo "no dialog appeared for $1" >>session.log
  return 1
}

last="$3"
shift 3
for path in "$@"; do answer "$path" || break; done
i=0
while [ $i -lt 240 ] && ! grep -q "\"step\":$last," .veznet-cache/lastgroup.name 2>/dev/null; do
  shoot
  sleep 0.25
  i=$((i + 1))
done
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
[ -n "$monitor" ] && kill "$monitor" 2>/dev/null
exit 0
