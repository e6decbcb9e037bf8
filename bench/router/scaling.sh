#!/usr/bin/env bash
# The router's scaling table: router_load against one `vezserver router` on
# loopback for 100, 1,000 and 10,000 members, in one group and in groups of
# 10, then one group of 1,000 with the re-introductions in one burst per
# round (--tick 60) against the paced default. Each run is bounded by
# --seconds (default 75: the joins and one whole re-introduction round).
# Usage: bench/router/scaling.sh BUILD_DIR [SECONDS]
set -euo pipefail
build="${1:?usage: scaling.sh BUILD_DIR [SECONDS]}"
seconds="${2:-75}"
load="$build/bench/router/router_load"
router="$build/apps/servers/vezserver"
run() {
  echo "== members $1, groups of $2${3:+, --tick $3} (load average: $(cut -d' ' -f1-3 /proc/loadavg))"
  timeout $((seconds + 60)) "$load" --router "$router" --members "$1" --group-size "$2" --seconds "$seconds" \
    --join 10 ${3:+--tick "$3"} | grep -E '^(total|steady)'
}
for n in 100 1000 10000; do
  run "$n" "$n"
  run "$n" 10
done
run 1000 1000 60
