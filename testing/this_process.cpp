/*
 * Both classes change process-wide state in the constructor and put it back in the destructor, so
 * objects whose lifetimes overlap must be destroyed in reverse order.
 */
#include "testing/this_process.h"

#include <QFile>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace brelsamo::testing {

StderrCapture::StderrCapture(const std::filesystem::path& file)
    : file_(file), saved_(dup(STDERR_FILENO)), fd_(open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600))
{
    std::fflush(stderr);
    dup2(fd_, STDERR_FILENO);
}

StderrCapture::~StderrCapture() { Restore(); }

QString StderrCapture::Text()
{
    Restore();
    QFile file(QString::fromStdString(file_.string()));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void StderrCapture::Restore()
{
    // After Text() the destructor comes here again; -1 stops it from closing the descriptors
    // twice.
    if (saved_ < 0)
        return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    close(fd_);
    saved_ = -1;
}

ScopedVariable::ScopedVariable(const char* name, const QByteArray& value) : name_(name), saved_(qgetenv(name))
{
    qputenv(name_, value);
}

ScopedVariable::~ScopedVariable()
{
    // A null array means the variable was unset, an empty one that it was set to nothing.
    if (saved_.isNull())
        qunsetenv(name_);
    else
        qputenv(name_, saved_);
}

}  // namespace brelsamo::testing
