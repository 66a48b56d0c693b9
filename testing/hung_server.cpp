/*
 * Binds and listens on a Unix socket but never calls accept, so a client can connect and then
 * waits for a reply until the destructor closes the socket.
 */
#include "testing/hung_server.h"

#include <QFile>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace brelsamo::testing {

namespace {

// Room for every connection a test makes: a full queue would refuse, not hang.
constexpr int Backlog = 64;

}  // namespace

HungServerSocket::HungServerSocket(QString path) : path_(std::move(path))
{
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = path_.toLocal8Bit();
    // The >= keeps one byte of sun_path for the terminating zero; a path that is too long leaves
    // listening_ false.
    if (fd_ < 0 || std::size_t(bytes.size()) >= sizeof(address.sun_path))
        return;
    std::memcpy(address.sun_path, bytes.constData(), std::size_t(bytes.size()));
    listening_ = bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 && listen(fd_, Backlog) == 0;
}

HungServerSocket::~HungServerSocket()
{
    if (fd_ >= 0)
        close(fd_);
    // If bind found the path taken, listening_ is false and the file already there stays.
    if (listening_)
        QFile::remove(path_);
}

}  // namespace brelsamo::testing
