// The program's own corner of the file system in the end-to-end tests: a private home and
// runtime folder, and snapshots that show whether anything was written in a folder.
#pragma once

#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

namespace brelsamo::testing {

// A folder tree as lstat sees it (links not followed, FIFOs never opened): relative path →
// type, size and modification time. Equal snapshots mean nothing was written there.
using FolderSnapshot = QMap<QString, QString>;
FolderSnapshot SnapshotFolder(const QString& root);
QString DescribeDifference(const FolderSnapshot& before, const FolderSnapshot& after);

// A home and a runtime folder of the program's own, so that anything it writes for itself
// shows up there. The home already holds a PulseAudio cookie, as a desktop user's does:
// libpulse creates one on first use, and that write is the sound library's, not the program's.
class PrivateHome {
public:
    PrivateHome();
    bool IsValid() const { return dir_.isValid(); }
    QString HomePath() const;
    QString RuntimePath() const;
    FolderSnapshot Snapshot() const { return SnapshotFolder(dir_.path()); }
    // The session's environment (DISPLAY, PULSE_SERVER…) with this home in place of the user's.
    QProcessEnvironment Environment() const;

private:
    QTemporaryDir dir_;
};

}  // namespace brelsamo::testing
