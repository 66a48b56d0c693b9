// What the Orca screen reader said, read from its debug log (testing/desktop_session.sh --orca
// names it in BRELSAMO_ORCA_LOG), where each phrase it speaks is a line
// `SPEECH OUTPUT: 'phrase'`. Keys it echoes are phrases too ("space ", "tab ").
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace brelsamo::e2e {

class ScreenReaderLog {
public:
    // The log named by BRELSAMO_ORCA_LOG; IsValid() is false when none is named.
    ScreenReaderLog();
    bool IsValid() const { return !path_.isEmpty(); }
    const QString& Path() const { return path_; }

    // Every phrase spoken so far, in order, with the final period Orca adds and the
    // blanks around it removed.
    QStringList Phrases() const;
    // How many phrases were spoken so far: a mark to wait from.
    int Mark() const { return int(Phrases().size()); }

    // Waits until nothing new has been said for quietMs, for at most timeoutMs: a person
    // lets the screen reader finish before the next action.
    void AwaitQuiet(int quietMs, int timeoutMs) const;

    // Waits for the first phrase after `from` that `wanted` accepts, for at most timeoutMs;
    // nullopt if none came. *index, when given, receives its place in Phrases().
    std::optional<QString> AwaitPhrase(int from, const std::function<bool(const QString&)>& wanted,
                                       int timeoutMs, int* index = nullptr) const;
    // The same for a phrase equal to `phrase`.
    bool AwaitExactly(int from, const QString& phrase, int timeoutMs, int* index = nullptr) const;

private:
    QString path_;
};

}  // namespace brelsamo::e2e
