#include "bench/bench_support.h"

#include <cstdio>
#include <string>

namespace brelsamo::bench {

double NowSeconds()
{
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

void EmitResult(std::string_view metric, double value)
{
    std::printf("%.*s %.6f\n", static_cast<int>(metric.size()), metric.data(), value);
    std::fflush(stdout);
}

}  // namespace brelsamo::bench
