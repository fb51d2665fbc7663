#pragma once
// What the size-scaling benchmarks share: the clocks they read, the growth
// exponent they judge, and their --sizes list.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

inline double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// This process's CPU time: on a shared machine it shifts less with other
// load than the wall clock does.
inline double cpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Least-squares slope of log(y) over log(x); times under floor count as
// floor, so a zero reading does not wreck the logarithm.
inline double growth_exponent(const std::vector<double>& x, const std::vector<double>& y, double floor = 1e-12) {
    const std::size_t n = x.size();
    if (n < 2) return NAN;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double lx = std::log(x[i]), ly = std::log(std::max(y[i], floor));
        sx += lx;
        sy += ly;
        sxx += lx * lx;
        sxy += lx * ly;
    }
    const double d = n * sxx - sx * sx;
    return d == 0 ? NAN : (n * sxy - sx * sy) / d;
}

// "500,1000,2000" -> {500, 1000, 2000}; empty items are skipped.
template <class T = int>
std::vector<T> parseSizes(const std::string& text) {
    std::vector<T> out;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ','))
        if (!item.empty()) out.push_back(static_cast<T>(std::atoll(item.c_str())));
    return out;
}

}  // namespace bench
