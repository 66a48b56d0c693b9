#include "bench/bench_support.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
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

double PeakResidentMib(int pid)
{
    constexpr double KibPerMib = 1024.0;
    constexpr const char* PeakField = "VmHWM:";
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(PeakField, 0) == 0) {
            std::istringstream fields(line.substr(std::strlen(PeakField)));
            double kib = 0;
            fields >> kib;
            return kib / KibPerMib;
        }
    }
    return 0;
}

}  // namespace brelsamo::bench
