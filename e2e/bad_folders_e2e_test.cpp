// The built program started in folders whose files at the recordings' names are broken,
// strange or missing. Every WAV it can decode plays its note; everything else gives the alert
// bell; each click's verdict shows at once; the program neither crashes nor stalls, exits with
// 0 through "Quitter", and writes no file, neither in its folder nor in its home.
#include "e2e/program_under_test.h"
#include "testing/file_kinds.h"

#include <QtTest>

#include <array>
#include <optional>

using namespace brelsamo;
using namespace brelsamo::e2e;
using testing::FileKind;

namespace {

constexpr int VerdictBoundMs = 3000;        // catches a blocked window; the figures are reported
constexpr double VerdictGoalMs = 100.0;     // what a user must not wait longer than
constexpr int QuitBoundMs = 10000;
constexpr NoteIndex WrongAnswerDistance = 5;

}  // namespace

Q_DECLARE_METATYPE(testing::FileKind)

class BadFoldersEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void everyDecodableWavPlaysAndEverythingElseGivesTheAlert_data();
    void everyDecodableWavPlaysAndEverythingElseGivesTheAlert();
    void cleanupTestCase();

private:
    // Puts a file of the kind at the name of each of the catalogue's recordings in the folder.
    static bool Fill(const QString& folder, FileKind kind);
    // Clicks a note button, checks that a verdict shows and what is heard; the verdict shown,
    // or nullopt with failure_ set.
    std::optional<Verdict> CheckAnswer(ProgramUnderTest& program, NoteIndex note, Verdict before,
                                  std::optional<NoteIndex> noteToHear);

    testing::SinkListener listener_;
    QString failure_;
    QStringList report_;
    double slowestMs_ = 0.0;
};

void BadFoldersEndToEndTest::initTestCase()
{
    QVERIFY2(listener_.Start(), qPrintable(listener_.Error()));
    QVERIFY2(listener_.RecordBell(), qPrintable(listener_.Error()));
}

bool BadFoldersEndToEndTest::Fill(const QString& folder, FileKind kind)
{
    for (NoteIndex note = FirstNote; note <= LastNote; ++note) {
        const QString recording = RecordingPath(ProgramUnderTest::ProgramFolder(), note);
        if (!testing::PlaceFile(kind, RecordingPath(folder, note).toStdString(), recording.toStdString()))
            return false;
    }
    return true;
}

void BadFoldersEndToEndTest::everyDecodableWavPlaysAndEverythingElseGivesTheAlert_data()
{
    QTest::addColumn<FileKind>("kind");
    for (const FileKind kind :
         {FileKind::Empty, FileKind::TruncatedHeader, FileKind::RandomBytes, FileKind::OggRenamed,
          FileKind::TextRenamed, FileKind::Wav8Bit, FileKind::Wav24Bit, FileKind::WavFloat, FileKind::Wav96kHz,
          FileKind::WavSixChannels, FileKind::BigZeros, FileKind::Fifo, FileKind::Directory, FileKind::DeviceLink,
          FileKind::Missing})
        QTest::newRow(testing::NameOf(kind)) << kind;
}

std::optional<Verdict> BadFoldersEndToEndTest::CheckAnswer(ProgramUnderTest& program, NoteIndex note, Verdict before,
                                                      std::optional<NoteIndex> noteToHear)
{
    const auto answer = program.AnswerWith(note, before, listener_, VerdictBoundMs);
    if (!answer) {
        failure_ = program.Error();
        return std::nullopt;
    }
    qInfo("%s", qPrintable(answer->Describe()));
    report_ << QString(QTest::currentDataTag()) + ": " + answer->Describe();
    slowestMs_ = std::max(slowestMs_, answer->change.ms);
    if (answer->change.ms > VerdictGoalMs)
        qWarning("the verdict took %.1f ms, over the %.0f ms a user may wait", answer->change.ms, VerdictGoalMs);
    const bool heardRightly = noteToHear ? answer->heard.IsNote(*noteToHear) : answer->heard.kind == SoundKind::Bell;
    if (!heardRightly) {
        failure_ = QString("Button%1: expected %2, heard %3")
                       .arg(note)
                       .arg(noteToHear ? NoteName(*noteToHear) : QString("the alert bell"), answer->heard.Describe());
        return std::nullopt;
    }
    return answer->change.verdict;
}

void BadFoldersEndToEndTest::everyDecodableWavPlaysAndEverythingElseGivesTheAlert()
{
    QFETCH(FileKind, kind);
    const bool playsNotes = testing::Plays(kind);

    QTemporaryDir folder;
    PrivateHome home;
    QVERIFY(folder.isValid() && home.IsValid());
    QVERIFY2(Fill(folder.path(), kind), "could not lay out the folder");
    const FolderSnapshot folderBefore = SnapshotFolder(folder.path());
    const FolderSnapshot homeBefore = home.Snapshot();

    ProgramUnderTest program(folder.path(), home.Environment());
    QVERIFY2(program.Start(), qPrintable(program.Error()));

    // Two rounds: "Nouvelle note", "Ecouter", then answers. Where notes play, the drawn note
    // is learnt by ear and answered wrongly, then rightly; elsewhere one answer a round.
    const std::array<NoteIndex, 2> blindAnswers{FirstNote, LastNote};
    for (std::size_t round = 0; round < blindAnswers.size(); ++round) {
        QVERIFY2(program.Click(NewNoteButtonRect), qPrintable(program.Error()));
        QVERIFY2(program.AwaitVerdict(Verdict::None, VerdictBoundMs), qPrintable(program.Error()));
        const std::size_t mark = listener_.Position();
        QVERIFY2(program.Click(ListenButtonRect), qPrintable(program.Error()));
        const Heard asked = program.Listen(listener_, mark);
        qInfo("\"Ecouter\": heard %s", qPrintable(asked.Describe()));
        report_ << QString(QTest::currentDataTag()) + ": \"Ecouter\": heard " + asked.Describe();
        if (playsNotes) {
            QVERIFY2(asked.IsNote(asked.note), qPrintable("\"Ecouter\" played " + asked.Describe()));
            const NoteIndex wrong = NoteAbove(asked.note, WrongAnswerDistance);
            const auto first = CheckAnswer(program, wrong, Verdict::None, wrong);
            QVERIFY2(first, qPrintable(failure_));
            QCOMPARE(*first, Verdict::Wrong);
            const auto second = CheckAnswer(program, asked.note, Verdict::Wrong, asked.note);
            QVERIFY2(second, qPrintable(failure_));
            QCOMPARE(*second, Verdict::Right);
        } else {
            QVERIFY2(asked.kind == SoundKind::Bell, qPrintable("\"Ecouter\" played " + asked.Describe()));
            QVERIFY2(CheckAnswer(program, blindAnswers[round], Verdict::None, std::nullopt), qPrintable(failure_));
        }
        QVERIFY2(program.IsHealthy(), qPrintable(program.Error()));
    }

    QVERIFY2(program.Quit(QuitBoundMs), qPrintable(program.Error()));
    QCOMPARE(program.ExitStatus(), QProcess::NormalExit);
    QCOMPARE(program.ExitCode(), 0);
    const FolderSnapshot folderAfter = SnapshotFolder(folder.path());
    QVERIFY2(folderAfter == folderBefore,
             qPrintable("the folder changed: " + DescribeDifference(folderBefore, folderAfter)));
    const FolderSnapshot homeAfter = home.Snapshot();
    QVERIFY2(homeAfter == homeBefore, qPrintable("the home changed: " + DescribeDifference(homeBefore, homeAfter)));
}

void BadFoldersEndToEndTest::cleanupTestCase()
{
    for (const QString& line : report_)
        qInfo("%s", qPrintable(line));
    qInfo("slowest click to verdict: %.1f ms", slowestMs_);
}

QTEST_MAIN(BadFoldersEndToEndTest)
#include "bad_folders_e2e_test.moc"
