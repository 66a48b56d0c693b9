// Processes as the tests and benchmarks see them from outside: the monotonic clock they
// all stamp times on, a helper program run to its end, a process's memory and threads from
// /proc, and a load that keeps the processors busy.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace brelsamo::testing {

// Seconds on the monotonic clock (CLOCK_MONOTONIC): stamps taken in two processes compare.
double NowSeconds();

// Runs a helper program to its end; its standard output, or nullopt with *error set when
// it cannot start, outlives timeoutMs or exits with anything but 0.
std::optional<QString> RunTool(const QString& program, const QStringList& arguments, int timeoutMs,
                               QString* error);

// Stops or starts ("stop", "start") the sound server of the session that runs the test
// (testing/sound_server.sh, named by BRELSAMO_SOUND_SERVER_CONTROL); false with *error set
// where that failed.
bool ControlSoundServer(const QString& action, QString* error);

// A size field of /proc/<pid>/status ("VmRSS", "VmHWM"…) in KiB; nullopt when the process
// or the field is not there.
std::optional<long> StatusKib(pid_t pid, std::string_view field);
// What the process has resident now, and the most it ever had; 0 when unknown.
long ResidentKib(pid_t pid);
long PeakResidentKib(pid_t pid);

// Whether a thread of this process has a name (/proc/self/task/*/comm) that starts with
// prefix.
bool ThreadRuns(const QString& prefix);

// Keeps count processors busy for as long as it lives, with testing/busy_load.sh, as
// bench/run.sh does.
class BusyProcesses {
public:
    explicit BusyProcesses(int count);
    ~BusyProcesses();
    BusyProcesses(const BusyProcesses&) = delete;
    BusyProcesses& operator=(const BusyProcesses&) = delete;

private:
    QProcess load_;
};

}  // namespace brelsamo::testing
