#!/bin/bash
# phases_svg_test.sh: tools/phases-svg draws the phases of a power-cut table,
# takes tables from a benchmark's figures and from its data file alike, and
# the picture in the repository is the one its data file draws.
set -euo pipefail
SRC=$(cd "$(dirname "$0")/../../.." && pwd)
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
passed=0 failed=0
check() { # DESCRIPTION COMMAND...
	if "${@:2}"; then
		echo "ok   $1"
		passed=$((passed + 1))
	else
		echo "FAIL $1"
		failed=$((failed + 1))
	fi
}

check "doc/update-phases.svg is what doc/power-cuts.txt draws (tools/phases-svg doc/power-cuts.txt >doc/update-phases.svg)" \
	cmp -s <("$SRC/tools/phases-svg" "$SRC/doc/power-cuts.txt") "$SRC/doc/update-phases.svg"

# a benchmark's figures: a table among other lines, as bench.txt holds it
cat >"$W/bench.txt" <<'T'
bench flashcp start                ratio 1.04
power cuts, whole update: 4 cuts; the run takes 1.00 s; /dev/mtd4 begins to change at 0.60 s
      at ms  cut ms after      state                                    verdict   last line of the update log
          0       - -          kernel old program old                   boots     (before the run)
  phases:
      0.00 -   0.60 s  kernel old program old                   boots     (2 rows)
      0.60 -   0.70 s  kernel torn program old                  brick     (1 rows)
      0.70 -   0.80 s  kernel new program torn                  brick     (1 rows)
      0.80 -   1.00 s  kernel new program new                   boots     (2 rows)
  brick window 0.20 s of the 1.00 s run (20 %), from 0.60 s to 0.80 s
bench power cuts, whole update     brick window  0.20 s of the  1.00 s run (20 %), 4 cuts
T
"$SRC/tools/phases-svg" --save "$W/data.txt" vm=$W/bench.txt >"$W/a.svg"
check "the brick window is marked with its seconds" grep -q '>brick window 0.20 s of the 1.00 s run (20 %)<' "$W/a.svg"
check "the two brick phases and the brick key are hatched, nothing else" [ "$(grep -c 'fill="url(#hatch)"/>' "$W/a.svg")" = 3 ]
check "each phase is in the key, with its times" grep -q '4</tspan>  kernel new program new: boots  <tspan class="t">(vm 0.80 - 1.00 s)' "$W/a.svg"
check "the picture is XML" python3 -c 'import sys, xml.dom.minidom as m; m.parse(sys.argv[1])' "$W/a.svg"
check "the data file saved draws the same picture" cmp -s <("$SRC/tools/phases-svg" "$W/data.txt") "$W/a.svg"
check "figures without a power-cut table are refused" eval '! "$SRC/tools/phases-svg" vm="$SRC/README.md" >/dev/null 2>&1'
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
