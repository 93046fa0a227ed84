// Speed of the sample-format converters at one packet (8,176 bytes) and at 1 MiB, beside
// two baselines measured in the same run: memcpy of the same output bytes, and the same
// conversion composed from VOLK kernels (byte swap, 32-bit deinterleave or interleave and
// the scaled 16-bit/float conversions). Prints the ratios at the end.
//
// The VOLK compositions never modify their input: where VOLK's in-place byte swap has no
// buffer of its own to work in, they copy into scratch memory first (only the single-channel
// 16-bit to float conversion needs this; the swaps swap their output after copying).
#include <benchmark/benchmark.h>
#include <volk/volk.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ecpri_driver.h"
#include "program_cli.h"

namespace {

using Bytes = unsigned char;

constexpr size_t kPacket = 8176;
constexpr size_t kMiB = 1 << 20;
constexpr float kToFloat = 1.0f / 32768.0f;
constexpr float kToSc16 = 32768.0f;

// Input, output, scratch and memcpy-source planes, each big enough for any case at 1 MiB.
struct Planes {
    static constexpr size_t kRoom = 2 * kMiB;
    Bytes *in[2], *out[2], *scratch[2], *copy_src[2];

    Planes() {
        size_t k = 0;
        for (Bytes **set : {in, out, scratch, copy_src}) {
            for (int p = 0; p < 2; ++p) {
                mem_[k] = static_cast<Bytes *>(volk_malloc(kRoom + kSpread, volk_get_alignment()));
                std::memset(mem_[k], 0, kRoom + kSpread);
                // Each plane at its own offset in the page, as separately allocated buffers
                // would be, so that no loop meets stores 4 KiB apart from its loads.
                set[p] = mem_[k] + kSpread / 8 * k;
                ++k;
            }
        }
        // Samples around full scale in both forms.
        for (size_t i = 0; i < kRoom / 4; ++i) {
            float f =
                static_cast<float>(static_cast<int>(i * 2654435761u % 65536) - 32768) / 32768.0f;
            for (int p = 0; p < 2; ++p) {
                std::memcpy(in[p] + 4 * i, &f, 4);
            }
        }
    }
    ~Planes() {
        for (Bytes *m : mem_) {
            volk_free(m);
        }
    }
    Planes(const Planes &) = delete;
    Planes &operator=(const Planes &) = delete;

  private:
    static constexpr size_t kSpread = 4096;
    Bytes *mem_[8];
};

Planes &planes() {
    static Planes p;
    return p;
}

template <class T>
T *as(Bytes *p) {
    return reinterpret_cast<T *>(p);
}

unsigned count(size_t bytes, size_t per) {
    return static_cast<unsigned>(bytes / per);
}

struct Case {
    const char *name;
    int n_out;
    size_t out_num, out_den;  // bytes of each output plane per counted byte
    void (*ectype)(Planes &, size_t bytes);
    void (*volk)(Planes &, size_t bytes);

    size_t out_len(size_t bytes) const { return bytes * out_num / out_den; }
};

const Case kCases[] = {
    {"ectype_conv_1chn_sc16_1chn_fc32", 1, 2, 1,
     [](Planes &b, size_t n) {
         ectype_conv_1chn_sc16_1chn_fc32(b.in[0], b.out[0], kToFloat, n, 1);
     },
     [](Planes &b, size_t n) {
         std::memcpy(b.scratch[0], b.in[0], n);
         volk_16u_byteswap(as<uint16_t>(b.scratch[0]), count(n, 2));
         volk_16i_s32f_convert_32f(as<float>(b.out[0]), as<int16_t>(b.scratch[0]), kToSc16,
                                   count(n, 2));
     }},
    {"ectype_conv_1chn_fc32_1chn_sc16", 1, 1, 1,
     [](Planes &b, size_t n) { ectype_conv_1chn_fc32_1chn_sc16(b.in[0], b.out[0], kToSc16, n, 1); },
     [](Planes &b, size_t n) {
         volk_32f_s32f_convert_16i(as<int16_t>(b.out[0]), as<float>(b.in[0]), kToSc16, count(n, 2));
         volk_16u_byteswap(as<uint16_t>(b.out[0]), count(n, 2));
     }},
    {"ectype_conv_1chn_sc16_2chn_fc32", 2, 1, 1,
     [](Planes &b, size_t n) {
         ectype_conv_1chn_sc16_2chn_fc32(b.in[0], b.out[0], b.out[1], kToFloat, n, 1);
     },
     [](Planes &b, size_t n) {
         // Frames as pairs of 32-bit words: channel 0's sample, channel 1's sample.
         volk_32fc_deinterleave_32f_x2(as<float>(b.scratch[0]), as<float>(b.scratch[1]),
                                       as<lv_32fc_t>(b.in[0]), count(n, 8));
         for (int p = 0; p < 2; ++p) {
             volk_16u_byteswap(as<uint16_t>(b.scratch[p]), count(n, 4));
             volk_16i_s32f_convert_32f(as<float>(b.out[p]), as<int16_t>(b.scratch[p]), kToSc16,
                                       count(n, 4));
         }
     }},
    {"ectype_conv_2chn_fc32_1chn_sc16", 1, 1, 1,
     [](Planes &b, size_t n) {
         ectype_conv_2chn_fc32_1chn_sc16(b.in[0], b.in[1], b.out[0], kToSc16, n, 1);
     },
     [](Planes &b, size_t n) {
         for (int p = 0; p < 2; ++p) {
             volk_32f_s32f_convert_16i(as<int16_t>(b.scratch[p]), as<float>(b.in[p]), kToSc16,
                                       count(n, 4));
         }
         volk_32f_x2_interleave_32fc(as<lv_32fc_t>(b.out[0]), as<float>(b.scratch[0]),
                                     as<float>(b.scratch[1]), count(n, 8));
         volk_16u_byteswap(as<uint16_t>(b.out[0]), count(n, 2));
     }},
    {"ectype_conv_1chn_sc16_2chn_sc16", 2, 1, 2,
     [](Planes &b, size_t n) {
         ectype_conv_1chn_sc16_2chn_sc16(b.in[0], b.out[0], b.out[1], 1, n, 1);
     },
     [](Planes &b, size_t n) {
         volk_32fc_deinterleave_32f_x2(as<float>(b.out[0]), as<float>(b.out[1]),
                                       as<lv_32fc_t>(b.in[0]), count(n, 8));
         for (int p = 0; p < 2; ++p) {
             volk_16u_byteswap(as<uint16_t>(b.out[p]), count(n, 4));
         }
     }},
    {"ectype_conv_2chn_sc16_1chn_sc16", 1, 1, 1,
     [](Planes &b, size_t n) {
         ectype_conv_2chn_sc16_1chn_sc16(b.in[0], b.in[1], b.out[0], 1, n, 1);
     },
     [](Planes &b, size_t n) {
         volk_32f_x2_interleave_32fc(as<lv_32fc_t>(b.out[0]), as<float>(b.in[0]),
                                     as<float>(b.in[1]), count(n, 8));
         volk_16u_byteswap(as<uint16_t>(b.out[0]), count(n, 2));
     }},
    {"ectype_bswap_1chn_sc16_1chn_sc16", 1, 1, 1,
     [](Planes &b, size_t n) { ectype_bswap_1chn_sc16_1chn_sc16(b.in[0], b.out[0], n, 1); },
     [](Planes &b, size_t n) {
         std::memcpy(b.out[0], b.in[0], n);
         volk_16u_byteswap(as<uint16_t>(b.out[0]), count(n, 2));
     }},
    {"ectype_bswap_1chn_sc32_1chn_sc32", 1, 1, 1,
     [](Planes &b, size_t n) { ectype_bswap_1chn_sc32_1chn_sc32(b.in[0], b.out[0], n, 1); },
     [](Planes &b, size_t n) {
         std::memcpy(b.out[0], b.in[0], n);
         volk_32u_byteswap(as<uint32_t>(b.out[0]), count(n, 4));
     }},
    {"ectype_bswap_1chn_sc64_1chn_sc64", 1, 1, 1,
     [](Planes &b, size_t n) { ectype_bswap_1chn_sc64_1chn_sc64(b.in[0], b.out[0], n, 1); },
     [](Planes &b, size_t n) {
         std::memcpy(b.out[0], b.in[0], n);
         volk_64u_byteswap(as<uint64_t>(b.out[0]), count(n, 8));
     }},
};

enum class Impl { ectype, volk, memcpy };
const char *const kImplNames[] = {"ectype", "volk", "memcpy"};

void run_case(benchmark::State &state, const Case &c, Impl impl, size_t bytes) {
    Planes &b = planes();
    for (auto _ : state) {
        switch (impl) {
            case Impl::ectype:
                c.ectype(b, bytes);
                break;
            case Impl::volk:
                c.volk(b, bytes);
                break;
            case Impl::memcpy:
                for (int p = 0; p < c.n_out; ++p) {
                    std::memcpy(b.out[p], b.copy_src[p], c.out_len(bytes));
                }
                break;
        }
        benchmark::DoNotOptimize(b.out[0]);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(c.n_out * c.out_len(bytes)));
}

std::string bench_name(const Case &c, Impl impl, size_t bytes) {
    return std::string(c.name) + "/" + kImplNames[static_cast<int>(impl)] + "/" +
           std::to_string(bytes);
}

double fastest(const std::vector<double> &v) {
    return *std::min_element(v.begin(), v.end());
}

// Console output as usual, keeping each benchmark's time (the fastest repetition when
// repeated).
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            if (r.run_type == Run::RT_Iteration || r.aggregate_name == "min") {
                times_[r.run_name.function_name] = r.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print_ratios() const {
        std::printf("\n%-34s %9s %12s %12s\n", "converter", "bytes", "volk/ectype",
                    "ectype/memcpy");
        for (const Case &c : kCases) {
            for (size_t bytes : {kPacket, kMiB}) {
                double e = time(c, Impl::ectype, bytes);
                double v = time(c, Impl::volk, bytes);
                double m = time(c, Impl::memcpy, bytes);
                if (e <= 0 || v <= 0 || m <= 0) {
                    continue;  // filtered out of this run
                }
                const bool packet = bytes == kPacket;
                std::printf("%-34s %9zu %11.2fx%s %11.2fx%s\n", c.name, bytes, v / e,
                            packet ? (v / e >= 2.0 ? " " : "!") : " ", e / m,
                            packet ? (e / m <= 1.2 ? " " : "!") : " ");
            }
        }
        std::printf(
            "\nTargets at %zu bytes: volk/ectype >= 2.00, ectype/memcpy <= 1.20 "
            "('!' marks a miss).\n",
            kPacket);
    }

  private:
    double time(const Case &c, Impl impl, size_t bytes) const {
        auto it = times_.find(bench_name(c, impl, bytes));
        return it == times_.end() ? 0.0 : it->second;
    }
    std::map<std::string, double> times_;
};

constexpr const char *kUsage = "Usage: conv_bench [--version] [--help] [--benchmark_...]";

// --version answers as in the other programs and --help begins with the program's usage line;
// the rest of the command line, --help's list of flags included, is Google Benchmark's.
bool has_argument(int argc, char **argv, const char *wanted) {
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == wanted) {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    if (has_argument(argc, argv, "--version")) {
        std::printf("%s\n", program_cli::version_text("conv_bench").c_str());
        return 0;
    }
    if (has_argument(argc, argv, "--help")) {
        std::printf(
            "%s\nSpeed of the sample-format converters beside memcpy and VOLK kernels (Google "
            "Benchmark).\n\n",
            kUsage);
        std::fflush(stdout);
    }
    for (const Case &c : kCases) {
        for (size_t bytes : {kPacket, kMiB}) {
            for (Impl impl : {Impl::ectype, Impl::volk, Impl::memcpy}) {
                benchmark::RegisterBenchmark(
                    bench_name(c, impl, bytes).c_str(),
                    [&c, impl, bytes](benchmark::State &s) { run_case(s, c, impl, bytes); })
                    ->ComputeStatistics("min", fastest);
            }
        }
    }
    // By default many short repetitions, interleaved at random across all benchmarks, so
    // that on a shared machine every ratio compares the fastest repetitions of both sides.
    std::vector<std::string> defaults = {"--benchmark_repetitions=20", "--benchmark_min_time=0.01",
                                         "--benchmark_enable_random_interleaving=true",
                                         "--benchmark_report_aggregates_only=true"};
    std::vector<char *> args(argv, argv + argc);
    if (argc == 1) {
        for (std::string &d : defaults) {
            args.push_back(d.data());
        }
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) {
        std::fprintf(stderr, "%s\nRun 'conv_bench --help' for more information.\n", kUsage);
        return program_cli::kUsageError;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
