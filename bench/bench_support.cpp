/*
 * Prints measurements with six decimals, so values far below one unit survive, and scales a
 * process's peak KiB to MiB.
 */
#include "bench/bench_support.h"

#include <cstdio>

namespace brelsamo::bench {

void EmitResult(std::string_view metric, double value)
{
    std::printf("%.*s %.6f\n", static_cast<int>(metric.size()), metric.data(), value);
    std::fflush(stdout);
}

double PeakResidentMib(pid_t pid)
{
    constexpr double KibPerMib = 1024.0;
    return testing::PeakResidentKib(pid) / KibPerMib;
}

}  // namespace brelsamo::bench
