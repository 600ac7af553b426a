#!/bin/sh
# scenario.sh FILE: runs one scenario file on a fresh recorder; the status is
# 0 only when the scenario ran to its end and every check passed.
. /mnt/host/guest/lib.sh
scenario_begin
echo "== $(basename "$1" .sh)"
. "$1"
scenario_end
