/*
 * Turns the screen reader's growing log into a list of phrases and lets a test wait on it. Each
 * call reads the whole log afresh and nothing is cached, so a place in the list serves as a mark
 * while the log is only appended to. Take the mark before the action, or a quick answer falls
 * before it and is missed.
 */
#include "e2e/screen_reader_log.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

namespace brelsamo::e2e {

namespace {

constexpr int PollMs = 50;

// Orca writes the phrase in single quotes, followed by the voice it used ({…} or […]) or
// nothing.
const QRegularExpression SpeechLine(QStringLiteral(R"(SPEECH OUTPUT: '(.*?)'\s*(?:[{\[].*)?$)"));

}  // namespace

ScreenReaderLog::ScreenReaderLog() : path_(qEnvironmentVariable("BRELSAMO_ORCA_LOG")) {}

QStringList ScreenReaderLog::Phrases() const
{
    QFile log(path_);
    // A log that can't be opened counts as no phrases, so waits run to their timeout.
    if (!log.open(QIODevice::ReadOnly))
        return {};
    QStringList phrases;
    // The last line may still be half written: only whole lines count.
    const QList<QByteArray> lines = log.readAll().split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const auto match = SpeechLine.match(QString::fromUtf8(lines[i]));
        if (!match.hasMatch())
            continue;
        QString phrase = match.captured(1).trimmed();
        if (phrase.endsWith('.'))
            phrase.chop(1);
        phrases << phrase.trimmed();
    }
    return phrases;
}

std::optional<QString> ScreenReaderLog::AwaitPhrase(int from, const std::function<bool(const QString&)>& wanted,
                                                    int timeoutMs, int* index) const
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const QStringList phrases = Phrases();
        for (int i = from; i < phrases.size(); ++i) {
            if (wanted(phrases[i])) {
                if (index != nullptr)
                    *index = i;
                return phrases[i];
            }
        }
        // Tested after the scan, so even a zero timeout looks once.
        if (timer.elapsed() > timeoutMs)
            return std::nullopt;
        QThread::msleep(PollMs);
    }
}

void ScreenReaderLog::AwaitQuiet(int quietMs, int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    int said = Mark();
    while (timer.elapsed() < timeoutMs) {
        // A whole quiet span is slept each round, so the wait can overrun timeoutMs by nearly
        // quietMs.
        QThread::msleep(quietMs);
        const int now = Mark();
        if (now == said)
            return;
        said = now;
    }
}

bool ScreenReaderLog::AwaitExactly(int from, const QString& phrase, int timeoutMs, int* index) const
{
    return AwaitPhrase(from, [&phrase](const QString& spoken) { return spoken == phrase; }, timeoutMs, index)
        .has_value();
}

}  // namespace brelsamo::e2e
