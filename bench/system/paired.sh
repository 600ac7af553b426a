# Paired rounds of the VM benchmarks, sourced by each of them from the share
# (run.sh stages it). The two sides of a comparison run in turns, A B A B
# ..., so that a slow moment of the machine falls on both; each round gives
# one ratio A / B, and the figure is that ratio's minimum, median and
# maximum over the rounds.
#
#   pairs_begin NAME            a new series
#   while pairs_next; do ...    $PAIRS_ROUNDS rounds, $ROUND counting from 1
#   pairs_add NAME A B          one round's figures of both sides (one unit)
#   pairs_report NAME LABEL A_NAME B_NAME [SCALE UNIT]
#                               prints the series into the figures: both
#                               sides' medians (divided by SCALE, in UNIT)
#                               and the ratio's min/median/max

# rounds of each comparison (at least 5)
PAIRS_ROUNDS=${PAIRS_ROUNDS:-5}
[ "$PAIRS_ROUNDS" -ge 5 ] || PAIRS_ROUNDS=5

pairs_begin() {
	: >"$T/pairs.$1"
	ROUND=0
}
pairs_next() {
	ROUND=$((ROUND + 1))
	[ "$ROUND" -le "$PAIRS_ROUNDS" ]
}
pairs_add() { echo "$2 $3" >>"$T/pairs.$1"; }
pairs_count() { wc -l <"$T/pairs.$1"; }

# PAIRS_AWK: awk functions for the figures: sort(V, N) sorts V[1..N] in
# place; median(V, N) of a sorted V
PAIRS_AWK='
	function sort(v, n,   i, j, t) {
		for (i = 2; i <= n; i++)
			for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
	}
	function median(v, n) { return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2 }'

pairs_report() {
	awk -v label="$2" -v an="$3" -v bn="$4" -v scale="${5:-1}" -v unit="${6:-}" "$PAIRS_AWK"'
		{ n++; a[n] = $1; b[n] = $2; r[n] = $2 > 0 ? $1 / $2 : 0 }
		END {
			if (n == 0) { print "bench " label ": no rounds" > "/dev/stderr"; exit 1 }
			sort(a, n); sort(b, n); sort(r, n)
			printf "bench %-30s %s %.3f%s  %s %.3f%s  ratio %.2f/%.2f/%.2f (min/median/max, %d rounds)\n",
				label, an, median(a, n) / scale, unit, bn, median(b, n) / scale, unit, r[1], median(r, n), r[n], n
		}' "$T/pairs.$1" | tee -a "$SHARE/results/bench.txt"
}
