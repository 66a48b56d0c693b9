// A sound server that hangs: a Unix socket that accepts connections (the kernel completes
// them on its queue) and never reads or answers. Point PULSE_SERVER at Address().
#pragma once

#include <QString>

namespace brelsamo::testing {

class HungServerSocket {
public:
    explicit HungServerSocket(QString path);
    ~HungServerSocket();
    HungServerSocket(const HungServerSocket&) = delete;
    HungServerSocket& operator=(const HungServerSocket&) = delete;

    bool IsListening() const { return listening_; }
    QString Address() const { return "unix:" + path_; }

private:
    QString path_;
    int fd_ = -1;
    bool listening_ = false;
};

}  // namespace brelsamo::testing
