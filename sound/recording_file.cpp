#include "sound/recording_file.h"

#include "sound/output_format.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brelsamo {

namespace {

// Reads are split into pieces of this size so that a cancelled read stops promptly.
constexpr size_t ReadPieceBytes = size_t{1} << 20;

bool Playable(const struct stat& info)
{
    return S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) <= MaxRecordingBytes;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::optional<std::vector<unsigned char>> ReadRecordingFile(const char* path, const CancelCheck& cancelled)
{
    // Look before opening, so that a device or a FIFO is not even opened, and a file larger
    // than any recording is refused on its size alone; then check the opened file again, in
    // case the name changed in between. O_NONBLOCK keeps open() from waiting for a writer
    // should a FIFO appear at the name in between.
    struct stat info {};
    if (stat(path, &info) != 0 || !Playable(info))
        return std::nullopt;
    const FileDescriptor file(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.Get() < 0 || fstat(file.Get(), &info) != 0 || !Playable(info))
        return std::nullopt;

    std::vector<unsigned char> bytes(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        if (cancelled())
            return std::nullopt;
        const size_t piece = std::min(bytes.size() - done, ReadPieceBytes);
        const ssize_t got = read(file.Get(), bytes.data() + done, piece);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;  // the file shrank since it was looked at: keep what is there
        done += static_cast<size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

}  // namespace brelsamo
