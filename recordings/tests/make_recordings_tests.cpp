// The recordings maker, run as the build runs it: a whole set or a loud failure that leaves
// nothing behind.
#include "exercise/note_catalogue.h"

#include <QtTest>

#include <unistd.h>

using namespace brelsamo;

namespace {

constexpr const char* SoundFont = BRELSAMO_SOUNDFONT;   // the one the build renders from
constexpr int RunTimeoutMs = 120'000;   // rendering takes a few seconds; this only catches a hang
// Read and enter, but no write: the maker cannot create files in the folder, while EntriesOf can
// still list it.
constexpr QFile::Permissions ReadOnlyFolder =
    QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

constexpr const char* FullDevice = "/dev/full";   // every write to it fails with "No space left"
// Must equal the suffix the maker uses. The full-disk case plants a link under such a name, and
// with another suffix the maker would never write to it.
constexpr const char* TemporarySuffix = ".part";

enum class Situation { MissingSoundFont, NotASoundFont, OutputIsAFile, NameTakenByAFolder, ReadOnlyFolder, DiskFull };

// An exit code of -1 stands for a run that did not start, did not end in time or crashed, so a
// real failure is recognised by a code above 0.
struct Run {
    int exitCode = -1;
    QString stdErr;
};

Run RunMaker(const QStringList& arguments)
{
    // If the wait times out, the QProcess destructor kills the maker on return, so that no hung
    // process outlives the test.
    QProcess maker;
    maker.start(QStringLiteral(MAKE_RECORDINGS_PATH), arguments);
    Run run;
    if (!maker.waitForFinished(RunTimeoutMs) || maker.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = maker.exitCode();
    run.stdErr = QString::fromLocal8Bit(maker.readAllStandardError());
    return run;
}

QStringList EntriesOf(const QString& folder)
{
    // Hidden and System widen the list to dot files, devices and broken links, so that a leftover
    // of such a kind cannot go unnoticed.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace

// Lets the enum travel through a test data column; it has to stand outside the namespace.
Q_DECLARE_METATYPE(Situation)

class MakeRecordingsTests : public QObject {
    Q_OBJECT

private slots:
    void writesTheWholeSetAndNothingElse()
    {
        QTemporaryDir dir;
        const QString output = dir.filePath("out");
        // A stale file of the set is replaced.
        QVERIFY(QDir().mkpath(output));
        // The last note's file is there beforehand with 5 bytes, so the run has to rename over an
        // existing file.
        QFile stale(QDir(output).filePath(QString::fromLatin1(FindNote(LastNote)->SoundFile)));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("stale");
        stale.close();

        const Run run = RunMaker({QStringLiteral("--soundfont"), QString::fromLatin1(SoundFont), output});
        QVERIFY2(run.exitCode == 0, qPrintable(run.stdErr));

        QStringList expected;
        for (const NoteRow& row : NoteCatalogue)
            expected << QString::fromLatin1(row.SoundFile);
        // The catalogue is in note order while EntriesOf sorts by name. The exact match then also
        // proves that no temporary file is left.
        expected.sort();
        QCOMPARE(EntriesOf(output), expected);
        // Tells a rendered file from the old 5 bytes: two seconds of 16-bit mono at 44100 Hz are
        // 176,400 bytes of samples.
        QVERIFY(QFileInfo(stale.fileName()).size() > 1000);
    }

    void rendersTheSameSetEveryTime()
    {
        // Each key's tuning is found by measuring renders; the files must not depend on the run.
        QTemporaryDir dir;
        const QString first = dir.filePath("first");
        const QString second = dir.filePath("second");
        // Two separate folders and two processes, so neither files nor memory carry over from the
        // first run to the second.
        for (const QString& output : {first, second}) {
            const Run run = RunMaker({QStringLiteral("--soundfont"), QString::fromLatin1(SoundFont), output});
            QVERIFY2(run.exitCode == 0, qPrintable(run.stdErr));
        }
        for (const NoteRow& row : NoteCatalogue) {
            QFile a(QDir(first).filePath(QString::fromLatin1(row.SoundFile)));
            QFile b(QDir(second).filePath(QString::fromLatin1(row.SoundFile)));
            QVERIFY(a.open(QIODevice::ReadOnly));
            QVERIFY(b.open(QIODevice::ReadOnly));
            QVERIFY2(a.readAll() == b.readAll(), row.SoundFile.data());
        }
    }

    void failsLoudlyAndLeavesNothing_data()
    {
        QTest::addColumn<Situation>("situation");
        // A piece of the expected error text, which shows that the run stopped at the intended
        // check and not at some other one.
        QTest::addColumn<QString>("message");
        QTest::newRow("missing SoundFont") << Situation::MissingSoundFont << "SoundFont not found";
        QTest::newRow("file that is no SoundFont") << Situation::NotASoundFont << "cannot load SoundFont";
        QTest::newRow("output folder is a file") << Situation::OutputIsAFile << "cannot use output folder";
        QTest::newRow("a recording's name taken by a folder") << Situation::NameTakenByAFolder << "cannot replace";
        QTest::newRow("read-only output folder") << Situation::ReadOnlyFolder << "cannot write";
        QTest::newRow("disk full halfway through the set") << Situation::DiskFull << "No space left";
    }

    void failsLoudlyAndLeavesNothing()
    {
        QFETCH(Situation, situation);
        QFETCH(QString, message);
        // For root the maker's access check would succeed and the run would write the set.
        if (situation == Situation::ReadOnlyFolder && geteuid() == 0)
            QSKIP("permissions do not bind root");
        if (situation == Situation::DiskFull && !QFileInfo::exists(FullDevice))
            QSKIP("no /dev/full here");

        QTemporaryDir dir;
        QString soundFont = QString::fromLatin1(SoundFont);
        QString output = dir.filePath("out");
        QVERIFY(QDir().mkpath(output));
        QString blocker;   // what the folder held before, left as it was
        switch (situation) {
        case Situation::MissingSoundFont:
            soundFont = dir.filePath("missing.sf2");
            break;
        case Situation::NotASoundFont: {
            soundFont = dir.filePath("garbage.sf2");
            // The file object is destroyed at the end of this block, which flushes and closes it
            // before the maker starts.
            QFile garbage(soundFont);
            QVERIFY(garbage.open(QIODevice::WriteOnly));
            garbage.write(QByteArray(4096, 'x'));
            break;
        }
        case Situation::OutputIsAFile: {
            output = dir.filePath("a-file");
            QFile file(output);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a folder");
            break;
        }
        case Situation::NameTakenByAFolder:
            // Note 7 sits in the middle of the set, but the maker checks every target name before
            // rendering, so nothing may have been written.
            blocker = QString::fromLatin1(FindNote(7)->SoundFile);
            QVERIFY(QDir(output).mkdir(blocker));
            break;
        case Situation::ReadOnlyFolder:
            QVERIFY(QFile::setPermissions(output, ReadOnlyFolder));
            break;
        // The maker's first check looks only at the final names, so the link goes unnoticed until
        // the write fails. The clean-up then removes the link itself, not the device it points to.
        case Situation::DiskFull:
            // The seventh file's temporary name leads to a device that is always full; the six
            // written before it must go too.
            QVERIFY(QFile::link(FullDevice, QDir(output).filePath(QString::fromLatin1(FindNote(7)->SoundFile) + TemporarySuffix)));
            break;
        }

        const Run run = RunMaker({QStringLiteral("--soundfont"), soundFont, output});
        // Above 0 rather than merely not 0, since RunMaker returns -1 for a crash or a timeout,
        // which is no proper refusal.
        QVERIFY2(run.exitCode > 0, qPrintable(QStringLiteral("exit code %1").arg(run.exitCode)));
        QVERIFY2(run.stdErr.contains(message), qPrintable(run.stdErr));
        // The message must also name the path at fault: the SoundFont in the first two situations,
        // the output in the others.
        if (situation == Situation::MissingSoundFont || situation == Situation::NotASoundFont)
            QVERIFY2(run.stdErr.contains(soundFont), qPrintable(run.stdErr));
        else
            QVERIFY2(run.stdErr.contains(output), qPrintable(run.stdErr));

        // The file in the folder's place must be untouched: sizeof counts the closing zero, so 13
        // - 1 = 12 bytes are expected.
        if (situation == Situation::OutputIsAFile) {
            QVERIFY(QFileInfo(output).isFile());
            QCOMPARE(QFileInfo(output).size(), qint64(sizeof("not a folder") - 1));
        } else {
            QCOMPARE(EntriesOf(output), blocker.isEmpty() ? QStringList() : QStringList{blocker});
        }
    }

    void refusesAMissingOutputArgument()
    {
        // The option takes the only other argument as its value, so no output folder remains and
        // the maker prints its usage.
        const Run run = RunMaker({QStringLiteral("--soundfont"), QString::fromLatin1(SoundFont)});
        QVERIFY(run.exitCode > 0);
        QVERIFY2(run.stdErr.contains("usage"), qPrintable(run.stdErr));
    }
};

// Creates a QCoreApplication without a GUI, enough for running the maker through QProcess.
QTEST_GUILESS_MAIN(MakeRecordingsTests)
#include "make_recordings_tests.moc"
