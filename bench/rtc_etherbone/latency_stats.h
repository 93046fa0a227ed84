// Round-trip samples of one benchmark series and their summary.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace bench {

struct Summary {
    double per_second;  // completed round trips per second of wall time
    double p50_us;
    double p99_us;
    std::size_t failures;
};

class Series {
  public:
    explicit Series(std::size_t n) { samples_ns_.reserve(n); }

    // Times one round trip; `ok` false counts a failure (its time is kept all the same).
    template <typename Fn>
    void measure(Fn &&round_trip) {
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = round_trip();
        const auto t1 = std::chrono::steady_clock::now();
        samples_ns_.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        total_ns_ += samples_ns_.back();
        failures_ += ok ? 0 : 1;
    }

    Summary summary() const {
        std::vector<double> s = samples_ns_;
        std::sort(s.begin(), s.end());
        auto pct = [&](double p) {
            return s.empty() ? 0.0 : s[static_cast<std::size_t>(p * (s.size() - 1))] / 1000.0;
        };
        const double rate = total_ns_ > 0 ? s.size() * 1e9 / total_ns_ : 0.0;
        return {rate, pct(0.50), pct(0.99), failures_};
    }

  private:
    std::vector<double> samples_ns_;
    double total_ns_ = 0;
    std::size_t failures_ = 0;
};

// A warm-up of n / 20 steps, then n timed ones.
template <typename Fn>
Summary run_series(std::size_t n, Fn &&step) {
    for (std::size_t k = 0; k < n / 20; ++k) {
        step();
    }
    Series s(n);
    for (std::size_t k = 0; k < n; ++k) {
        s.measure(step);
    }
    return s.summary();
}

}  // namespace bench
