// What a test changes in its own process for a while, undone when the object goes: its
// stderr captured to a file, an environment variable set.
#pragma once

#include <QByteArray>
#include <QString>

#include <filesystem>

namespace brelsamo::testing {

// Captures what this process writes on stderr while it lives.
class StderrCapture {
public:
    explicit StderrCapture(const std::filesystem::path& file);
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Ends the capture and returns what was written.
    QString Text();

private:
    void Restore();

    std::filesystem::path file_;
    int saved_;
    int fd_;
};

// Sets an environment variable for as long as it lives, then puts back what was there.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const QByteArray& value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    QByteArray saved_;
};

}  // namespace brelsamo::testing
