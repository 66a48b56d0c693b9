// The built program started in folders whose files at the recordings' names are broken,
// strange or missing. Every WAV it can decode plays its note; everything else gives the alert
// bell; each click's verdict shows at once; the program neither crashes nor stalls, exits with
// 0 through "Quitter", and writes no file, neither in its folder nor in its home.
#include "e2e/desktop_harness.h"
#include "e2e/wav_variants.h"

#include "tools/audio_analysis.h"

#include <QtTest>

#include <sys/stat.h>

#include <array>
#include <optional>

using namespace brelsamo;
using namespace brelsamo::e2e;

namespace {

// What lies at each of the thirteen recordings' names.
enum class Content {
    Empty,
    TruncatedHeader,
    RandomBytes,
    OggRenamed,
    TextRenamed,
    OtherWavFormat,
    SparseGigabyte,
    Fifo,
    Folder,
    LinkToDevZero,
    Nothing,
};

constexpr int VerdictBoundMs = 3000;        // catches a blocked window; the figures are reported
constexpr double VerdictGoalMs = 100.0;     // what a user must not wait longer than
constexpr int QuitBoundMs = 10000;
constexpr NoteIndex WrongAnswerDistance = 5;
constexpr qint64 TruncatedBytes = 30;       // the RIFF header and a part of "fmt "
constexpr int RandomBytes = 4096;
constexpr quint32 RandomSeed = 20240612;
constexpr qint64 SparseBytes = 1LL << 30;
constexpr int CdRate = 44100;
constexpr int HighRate = 96000;
constexpr int SurroundChannels = 6;
constexpr char OtherOgg[] = "/usr/share/sounds/freedesktop/stereo/complete.oga";
constexpr char NotARecording[] = "Ceci n'est pas un enregistrement : c'est du texte.\n";

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

Q_DECLARE_METATYPE(Content)
Q_DECLARE_METATYPE(WavLayout)

class BadFoldersEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void everyDecodableWavPlaysAndEverythingElseGivesTheAlert_data();
    void everyDecodableWavPlaysAndEverythingElseGivesTheAlert();
    void cleanupTestCase();

private:
    bool Fill(const QString& folder, Content content, const WavLayout& layout);
    // Clicks a note button, checks that a verdict shows and what is heard; the verdict shown,
    // or nullopt with failure_ set.
    std::optional<Verdict> CheckAnswer(ProgramUnderTest& program, NoteIndex note, Verdict before,
                                  std::optional<NoteIndex> noteToHear);

    SinkRecorder recorder_;
    std::array<analysis::Pcm, LastNote> recordings_;
    QString failure_;
    QStringList report_;
    double slowestMs_ = 0.0;
};

void BadFoldersEndToEndTest::initTestCase()
{
    QVERIFY2(recorder_.Start(), qPrintable(recorder_.Error()));
    QVERIFY2(recorder_.RecordBell(), qPrintable(recorder_.Error()));
    for (NoteIndex note = FirstNote; note <= LastNote; ++note) {
        std::string error;
        const QString path = RecordingPath(ProgramUnderTest::ProgramFolder(), note);
        const auto pcm = analysis::ReadWav(path.toStdString(), &error);
        QVERIFY2(pcm, error.c_str());
        recordings_[note - FirstNote] = *pcm;
    }
}

bool BadFoldersEndToEndTest::Fill(const QString& folder, Content content, const WavLayout& layout)
{
    QRandomGenerator random(RandomSeed);
    QFile ogg(OtherOgg);
    const QByteArray oggBytes = ogg.open(QIODevice::ReadOnly) ? ogg.readAll() : QByteArray();
    for (NoteIndex note = FirstNote; note <= LastNote; ++note) {
        const QString path = RecordingPath(folder, note);
        const analysis::Pcm& recording = recordings_[note - FirstNote];
        bool made = true;
        switch (content) {
        case Content::Empty:
            made = WriteFile(path, {});
            break;
        case Content::TruncatedHeader: {
            QFile source(RecordingPath(ProgramUnderTest::ProgramFolder(), note));
            made = source.open(QIODevice::ReadOnly) && WriteFile(path, source.read(TruncatedBytes));
            break;
        }
        case Content::RandomBytes: {
            QByteArray bytes(RandomBytes, '\0');
            random.fillRange(reinterpret_cast<quint32*>(bytes.data()), RandomBytes / sizeof(quint32));
            made = WriteFile(path, bytes);
            break;
        }
        case Content::OggRenamed:
            made = !oggBytes.isEmpty() && WriteFile(path, oggBytes);
            break;
        case Content::TextRenamed:
            made = WriteFile(path, NotARecording);
            break;
        case Content::OtherWavFormat:
            made = WriteFile(path, EncodeWav(recording.mono, recording.sampleRate, layout));
            break;
        case Content::SparseGigabyte: {
            QFile file(path);
            made = file.open(QIODevice::WriteOnly) && file.resize(SparseBytes);
            break;
        }
        case Content::Fifo:
            made = ::mkfifo(QFile::encodeName(path).constData(), S_IRUSR | S_IWUSR) == 0;
            break;
        case Content::Folder:
            made = QDir().mkdir(path);
            break;
        case Content::LinkToDevZero:
            made = QFile::link("/dev/zero", path);
            break;
        case Content::Nothing:
            break;
        }
        if (!made)
            return false;
    }
    return true;
}

void BadFoldersEndToEndTest::everyDecodableWavPlaysAndEverythingElseGivesTheAlert_data()
{
    QTest::addColumn<Content>("content");
    QTest::addColumn<WavLayout>("layout");
    QTest::addColumn<bool>("playsNotes");

    const WavLayout none;
    QTest::newRow("empty files") << Content::Empty << none << false;
    QTest::newRow("truncated inside the header") << Content::TruncatedHeader << none << false;
    QTest::newRow("random bytes") << Content::RandomBytes << none << false;
    QTest::newRow("an OGG renamed") << Content::OggRenamed << none << false;
    QTest::newRow("a text file renamed") << Content::TextRenamed << none << false;
    QTest::newRow("8-bit WAV") << Content::OtherWavFormat << WavLayout{SampleEncoding::Unsigned8, CdRate, 1} << true;
    QTest::newRow("24-bit WAV") << Content::OtherWavFormat << WavLayout{SampleEncoding::Signed24, CdRate, 1} << true;
    QTest::newRow("32-bit float WAV") << Content::OtherWavFormat << WavLayout{SampleEncoding::Float32, CdRate, 1}
                                      << true;
    QTest::newRow("96 kHz WAV") << Content::OtherWavFormat << WavLayout{SampleEncoding::Signed16, HighRate, 1}
                                << true;
    QTest::newRow("six-channel WAV") << Content::OtherWavFormat
                                     << WavLayout{SampleEncoding::Signed16, CdRate, SurroundChannels} << true;
    QTest::newRow("1 GB sparse files") << Content::SparseGigabyte << none << false;
    QTest::newRow("FIFOs") << Content::Fifo << none << false;
    QTest::newRow("folders") << Content::Folder << none << false;
    QTest::newRow("links to /dev/zero") << Content::LinkToDevZero << none << false;
    QTest::newRow("no files at all") << Content::Nothing << none << false;
}

std::optional<Verdict> BadFoldersEndToEndTest::CheckAnswer(ProgramUnderTest& program, NoteIndex note, Verdict before,
                                                      std::optional<NoteIndex> noteToHear)
{
    const auto answer = program.AnswerWith(note, before, recorder_, VerdictBoundMs);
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
    QFETCH(Content, content);
    QFETCH(WavLayout, layout);
    QFETCH(bool, playsNotes);

    QTemporaryDir folder;
    PrivateHome home;
    QVERIFY(folder.isValid() && home.IsValid());
    QVERIFY2(Fill(folder.path(), content, layout), "could not lay out the folder");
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
        const std::size_t mark = recorder_.Position();
        QVERIFY2(program.Click(ListenButtonRect), qPrintable(program.Error()));
        const Heard asked = program.Listen(recorder_, mark);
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
