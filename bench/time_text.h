// time_text.h -- what the benchmarks share: the clock their own timings
// read, and a time in ns as the tables print it (ns, us, ms or s, three
// significant figures or so).
#ifndef JEX_BENCH_TIME_TEXT_H
#define JEX_BENCH_TIME_TEXT_H

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

namespace jexbench {

using Clock = std::chrono::steady_clock;

inline double Ns(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::nano>(to - from).count();
}

inline std::string TimeText(double ns) {
    char b[32];
    if (std::isnan(ns)) return "-";
    if (ns < 1e3)
        std::snprintf(b, sizeof b, "%.1f ns", ns);
    else if (ns < 1e6)
        std::snprintf(b, sizeof b, "%.2f us", ns / 1e3);
    else if (ns < 1e9)
        std::snprintf(b, sizeof b, "%.2f ms", ns / 1e6);
    else
        std::snprintf(b, sizeof b, "%.2f s", ns / 1e9);
    return b;
}

}  // namespace jexbench

#endif  // JEX_BENCH_TIME_TEXT_H
