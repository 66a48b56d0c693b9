// Idle: how often the program's threads wake, and how much processor time they take, while
// its window waits for the user, the sound server connected:
//   brelsamo_bench_idle --label NAME [--keyboard] [--seconds N] -- COMMAND [ARGS...]
// Prints "idle.wakeups.NAME <per second>" and "idle.cpu.NAME <ms per second>".
// With --keyboard, a MIDI keyboard is plugged into the session's PipeWire first
// (testing/midi_source.h), linked by the program, and left silent.
//
// How it is taken: the program is started, left to settle, and then the context switches
// of all its threads (/proc/PID/task/*/status, voluntary and not) and their processor time
// (/proc/PID/stat) are read at the start and the end of the stretch. Each switch is a
// wake-up, or one the machine forced; an idle program has next to none of either.
#include "bench/bench_support.h"
#include "midi/pipewire_midi_input.h"
#include "testing/midi_source.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace brelsamo;
using namespace brelsamo::bench;

// The window painted, the sound server connected and its stream settled.
constexpr unsigned long SettleMs = 5000;
constexpr int DefaultSeconds = 20;
constexpr int StartBoundMs = 10000;
constexpr double MillisecondsPerSecond = 1000.0;

struct Sample {
    long long switches = 0;
    long long ticks = 0;
};

long long Field(const QByteArray& status, const char* name)
{
    const int at = status.indexOf(name);
    return at < 0 ? 0 : status.mid(at + static_cast<int>(qstrlen(name))).trimmed().split('\n').first().toLongLong();
}

Sample Read(qint64 pid)
{
    Sample sample;
    const QString proc = QStringLiteral("/proc/%1").arg(pid);
    for (const QString& task : QDir(proc + QStringLiteral("/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(proc + QStringLiteral("/task/") + task + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = status.readAll();
        sample.switches += Field(text, "\nvoluntary_ctxt_switches:") + Field(text, "nonvoluntary_ctxt_switches:");
    }
    // utime and stime: fields 14 and 15, counted after the command's closing parenthesis.
    QFile stat(proc + QStringLiteral("/stat"));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        constexpr int UtimeAfterParenthesis = 11;   // field 14 is the 12th after ") "
        if (fields.size() > UtimeAfterParenthesis + 1)
            sample.ticks = fields[UtimeAfterParenthesis].toLongLong() + fields[UtimeAfterParenthesis + 1].toLongLong();
    }
    return sample;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::string label;
    bool keyboard = false;
    int seconds = DefaultSeconds;
    int i = 1;
    for (; i < argc && std::string(argv[i]) != "--"; ++i) {
        const std::string option = argv[i];
        if (option == "--label" && i + 1 < argc)
            label = argv[++i];
        else if (option == "--keyboard")
            keyboard = true;
        else if (option == "--seconds" && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
    }
    if (label.empty() || i + 1 >= argc || seconds < 1) {
        std::fprintf(stderr, "usage: brelsamo_bench_idle --label NAME [--keyboard] [--seconds N] -- COMMAND [ARGS...]\n");
        return EXIT_FAILURE;
    }
    QStringList arguments;
    for (int a = i + 2; a < argc; ++a)
        arguments << QString::fromLocal8Bit(argv[a]);
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QString::fromLocal8Bit(argv[i + 1]), arguments);
    if (!program.waitForStarted(StartBoundMs)) {
        std::fprintf(stderr, "brelsamo_bench_idle: cannot start %s\n", argv[i + 1]);
        return EXIT_FAILURE;
    }
    QThread::msleep(SettleMs);
    std::unique_ptr<testing::MidiSource> source;
    if (keyboard) {
        source = std::make_unique<testing::MidiSource>(QStringLiteral("brelsamo-bench-silent-keyboard"));
        if (!source->IsValid() || !source->AwaitLinkedTo(MidiInputNodeName)) {
            std::fprintf(stderr, "brelsamo_bench_idle: the program linked no keyboard: %s\n",
                         qPrintable(source->Error()));
            program.kill();
            program.waitForFinished(StartBoundMs);
            return EXIT_FAILURE;
        }
        QThread::msleep(SettleMs);
    }
    const Sample before = Read(program.processId());
    QThread::sleep(static_cast<unsigned long>(seconds));
    const Sample after = Read(program.processId());
    const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
    EmitResult("idle.wakeups." + label, static_cast<double>(after.switches - before.switches) / seconds);
    EmitResult("idle.cpu." + label,
               static_cast<double>(after.ticks - before.ticks) / ticksPerSecond * MillisecondsPerSecond / seconds);
    source.reset();
    program.terminate();
    if (!program.waitForFinished(StartBoundMs))
        program.kill();
    return EXIT_SUCCESS;
}
