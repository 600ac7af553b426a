#!/bin/sh
# scenario-verdict.sh BUILD_DIR NAME: the verdict of scenario NAME in the last
# VM boot of run-system-tests.sh; prints its log, status 0 only for PASS.
results=$1/sim-run/results
cat "$results/$2.log" 2>/dev/null || echo "no log for scenario $2"
[ "$(cat "$results/$2.result" 2>/dev/null)" = PASS ]
