#!/bin/sh
# Inside xvfb-run: runs the window with the page script, answers the native
# file dialogs it opens, in order, with the paths given (typed in), waits
# (bounded) until the page's record reaches the last step, and ends the
# window by its PID.
# Usage: session.sh DIR SCRIPT LAST_STEP PATH...
cd "$1" || exit 1
VEZDESK_TEST_SCRIPT="$2" ./vezdesk >window.out 2>&1 & pid=$!

# answer PATH: waits for a dialog window of vezdesk besides the main window,
# then types PATH into it and presses Return.
answer() {
  i=0
  while [ $i -lt 240 ]; do
    for id in $(xdotool search --onlyvisible --class vezdesk 2>/dev/null); do
      case "$(xdotool getwindowname "$id" 2>/dev/null)" in
        Vezline*) ;;
        *)
          sleep 0.5
          xdotool windowfocus --sync "$id" 2>/dev/null
          # Select whatever the name field proposes; in the open dialog the
          # typed "/" opens the location field.
          xdotool key --window "$id" ctrl+a
          xdotool type --window "$id" --delay 20 "$1"
          sleep 0.3
          xdotool key --window "$id" Return
          echo "answered dialog $id with $1" >>session.log
          j=0
          while [ $j -lt 40 ] && xdotool getwindowname "$id" >/dev/null 2>&1; do sleep 0.25; j=$((j + 1)); done
          return 0
        ;;
      esac
    done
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
  sleep 0.25
  i=$((i + 1))
done
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit 0
