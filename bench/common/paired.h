// Paired rounds of the in-process benchmarks: the sides of a comparison run
// in turns (A B A B ...) on the same data, so that a slow moment of the
// machine falls on both, and every round gives one ratio A / B. The figure
// is that ratio's minimum, median and maximum over the rounds.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace bench {

// At least five rounds for every ratio.
constexpr int kMinRounds = 5;

struct PAIRED_S {
    std::vector<double> a, b; // seconds of each side, one per round
};

inline double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Seconds one call of fn takes.
inline double Seconds(const std::function<void()>& fn)
{
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// rounds rounds of a then b (at least kMinRounds).
inline PAIRED_S Paired(int rounds, const std::function<void()>& a, const std::function<void()>& b)
{
    PAIRED_S p;
    for (int i = 0; i < std::max(rounds, kMinRounds); ++i) {
        p.a.push_back(Seconds(a));
        p.b.push_back(Seconds(b));
    }
    return p;
}

// "LABEL: A 1.234 ms, B 1.111 ms (medians); time A / B min/median/max
// 1.05/1.11/1.20 over N rounds" with each side's time per round divided by
// perRound (passes in a round) and shown in ms.
inline void PrintPaired(const char* label, const char* aName, const char* bName, const PAIRED_S& p, double perRound = 1)
{
    std::vector<double> ratio;
    for (size_t i = 0; i < p.a.size(); ++i)
        ratio.push_back(p.b[i] > 0 ? p.a[i] / p.b[i] : 0);
    std::sort(ratio.begin(), ratio.end());
    std::printf("%s: %s %.3f ms, %s %.3f ms (medians); time %s / %s min/median/max %.2f/%.2f/%.2f over %zu rounds\n",
                label, aName, Median(p.a) / perRound * 1e3, bName, Median(p.b) / perRound * 1e3, aName, bName,
                ratio.front(), Median(ratio), ratio.back(), ratio.size());
}

} // namespace bench
