/*
 * Sets up a temporary home and runtime folder, gives the environment that leads a child process to
 * them, and records folder trees as maps of text. A snapshot taken before a run and one taken
 * after it go to DescribeDifference, which returns an empty string when they are equal. The
 * folders last only as long as the PrivateHome, so it must outlive the processes that use them.
 */
#include "testing/private_home.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <sys/stat.h>

#include <filesystem>

namespace brelsamo::testing {

namespace {

QString TypeOf(const struct stat& status)
{
    if (S_ISREG(status.st_mode))
        return "file";
    if (S_ISDIR(status.st_mode))
        return "folder";
    if (S_ISLNK(status.st_mode))
        return "link";
    if (S_ISFIFO(status.st_mode))
        return "fifo";
    return "other";
}

}  // namespace

FolderSnapshot SnapshotFolder(const QString& root)
{
    namespace fs = std::filesystem;
    FolderSnapshot snapshot;
    const auto describe = [&snapshot](const fs::path& path, const QString& name) {
        struct stat status {};
        // An entry can vanish between being listed and being examined; it is then recorded as gone
        // instead of ending the snapshot.
        if (::lstat(path.c_str(), &status) != 0) {
            snapshot[name] = "gone";
            return;
        }
        // The nanoseconds are padded to nine digits, so 3 s and 5 ns reads 3.000000005 and not
        // 3.5.
        QString entry = QString("%1 %2 bytes, modified %3.%4")
                            .arg(TypeOf(status))
                            .arg(qlonglong(status.st_size))
                            .arg(qlonglong(status.st_mtim.tv_sec))
                            .arg(qlonglong(status.st_mtim.tv_nsec), 9, 10, QChar('0'));
        // The target is part of the entry, so a link pointed elsewhere counts as a change.
        if (S_ISLNK(status.st_mode))
            entry += " → " + QString::fromStdString(fs::read_symlink(path).string());
        snapshot[name] = entry;
    };
    const fs::path base(root.toStdString());
    // The iterator doesn't yield the root itself. Its modification time also gives away a file
    // that was created directly in it and deleted again between two snapshots.
    describe(base, ".");
    std::error_code error;
    for (fs::recursive_directory_iterator it(base, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error))
        describe(it->path(), QString::fromStdString(fs::relative(it->path(), base).string()));
    return snapshot;
}

QString DescribeDifference(const FolderSnapshot& before, const FolderSnapshot& after)
{
    QStringList lines;
    // This pass finds what was removed or changed; names that exist only in after need the second
    // pass.
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!after.contains(it.key()))
            lines << "removed " + it.key();
        else if (after.value(it.key()) != it.value())
            lines << "changed " + it.key() + ": " + it.value() + " → " + after.value(it.key());
    }
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        if (!before.contains(it.key()))
            lines << "added " + it.key() + ": " + it.value();
    return lines.join("; ");
}

namespace {
constexpr int PulseCookieBytes = 256;
constexpr QFileDevice::Permissions OwnerOnly =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
}  // namespace

PrivateHome::PrivateHome()
{
    if (!dir_.isValid())
        return;
    QDir(dir_.path()).mkpath("home/.config/pulse");
    QDir(dir_.path()).mkpath("runtime");
    // The XDG specification wants the runtime folder open to its owner alone, and programs may
    // refuse one with wider permissions.
    QFile::setPermissions(RuntimePath(), OwnerOnly);
    QFile cookie(HomePath() + "/.config/pulse/cookie");
    if (cookie.open(QIODevice::WriteOnly)) {
        QByteArray bytes(PulseCookieBytes, '\0');
        // fillRange counts 32-bit words, not bytes: 256 / 4 = 64 words fill the whole buffer.
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()),
                                              PulseCookieBytes / sizeof(quint32));
        cookie.write(bytes);
    }
}

QString PrivateHome::HomePath() const { return dir_.filePath("home"); }
QString PrivateHome::RuntimePath() const { return dir_.filePath("runtime"); }

QProcessEnvironment PrivateHome::Environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", HomePath());
    environment.insert("XDG_RUNTIME_DIR", RuntimePath());
    // Without these variables, programs fall back to folders under HOME, such as .config;
    // inherited values could lead them out of the private home.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        environment.remove(name);
    environment.insert("QT_QPA_PLATFORM", "xcb");   // a real X window that xdotool can click
    return environment;
}

}  // namespace brelsamo::testing
