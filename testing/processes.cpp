/*
 * Runs helper programs as child processes and reads memory figures and thread names from Linux's
 * /proc. One-shot tools go through RunTool; ControlSoundServer uses it too and keeps only whether
 * it succeeded. The resident-size functions share StatusKib and turn its nullopt into 0.
 * BusyProcesses instead ties its child to the object's lifetime, from constructor to destructor.
 */
#include "testing/processes.h"

#include <QProcess>

#include <QFile>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace brelsamo::testing {

namespace {

// The load's loops end at once when told to; one that outlives this is killed.
constexpr int LoadStartMs = 10000;
constexpr int LoadEndMs = 5000;

}  // namespace

double NowSeconds()
{
    // steady_clock is CLOCK_MONOTONIC on Linux.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::optional<QString> RunTool(const QString& program, const QStringList& arguments, int timeoutMs,
                               QString* error)
{
    QProcess process;
    process.start(program, arguments);
    const QString command = program + ' ' + arguments.join(' ');
    // Starting and finishing each get the full timeoutMs, so a call can block for longer than
    // timeoutMs in all.
    if (!process.waitForStarted(timeoutMs)) {
        *error = command + ": could not start: " + process.errorString();
        return std::nullopt;
    }
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Reaps the killed child, since QProcess complains when destroyed with its process still
        // running.
        process.waitForFinished();
        *error = command + ": still running after " + QString::number(timeoutMs) + " ms";
        return std::nullopt;
    }
    // The exit code means something only after a normal exit, so a crash is tested for first.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = command + ": exit code " + QString::number(process.exitCode()) + ": " +
                 QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        return std::nullopt;
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

bool ControlSoundServer(const QString& action, QString* error)
{
    // sound_server.sh bounds each of its own waits; a start under a sanitizer on a busy
    // machine takes seconds.
    constexpr int ControlTimeoutMs = 60000;
    return RunTool(qEnvironmentVariable("BRELSAMO_SOUND_SERVER_CONTROL"), {action}, ControlTimeoutMs, error)
        .has_value();
}

std::optional<long> StatusKib(pid_t pid, std::string_view field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // The colon makes the whole field name match. From "VmRSS:   5120 kB" the rest is "   5120
    // kB"; extraction skips the blanks and stops before the unit, giving 5120.
    const std::string prefix = std::string(field) + ':';
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) {
            std::istringstream value(line.substr(prefix.size()));
            long kib = 0;
            if (value >> kib)
                return kib;
        }
    }
    return std::nullopt;
}

long ResidentKib(pid_t pid) { return StatusKib(pid, "VmRSS").value_or(0); }
long PeakResidentKib(pid_t pid) { return StatusKib(pid, "VmHWM").value_or(0); }

bool ThreadRuns(const QString& prefix)
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        QFile comm(QString::fromStdString((task.path() / "comm").string()));
        // The kernel cuts thread names to 15 characters, so a longer prefix never matches.
        if (comm.open(QIODevice::ReadOnly) && QString::fromUtf8(comm.readAll()).startsWith(prefix))
            return true;
    }
    return false;
}

BusyProcesses::BusyProcesses(int count)
{
    load_.start(BRELSAMO_TESTING_DIR "/busy_load.sh", {QString::number(count)});
    load_.waitForStarted(LoadStartMs);
}

BusyProcesses::~BusyProcesses()
{
    load_.terminate();
    // SIGTERM comes first, as a process can act on it but not on SIGKILL; the destructor may block
    // for up to two LoadEndMs.
    if (!load_.waitForFinished(LoadEndMs)) {
        load_.kill();
        load_.waitForFinished(LoadEndMs);
    }
}

}  // namespace brelsamo::testing
