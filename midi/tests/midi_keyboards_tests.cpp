// Every MIDI keyboard in a private PipeWire session, as the window is handed its notes: a
// keyboard there before and one plugged in after, what reaches the window and what does
// not, a flood of events, a keyboard pulled out, and the server restarted under it.
#include "midi/midi_keyboards.h"
#include "midi/pipewire_midi_input.h"
#include "testing/midi_source.h"
#include "testing/processes.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <pipewire/version.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

using namespace brelsamo;
using brelsamo::testing::MidiSource;

Q_DECLARE_METATYPE(brelsamo::NoteIndex)

namespace {

using Bytes = std::vector<std::uint8_t>;

// How long a link, a note or a reconnection may take on a loaded machine under a sanitizer.
constexpr int ArrivalBoundMs = 20000;
// A note-on of a key that is the catalogue's, used to mark that everything sent before it
// has been read.
constexpr int MarkerKey = 64;
constexpr NoteIndex MarkerNote = LastNote;
// The flood: events of this many messages each, every kind mixed, 10,000 messages in all.
constexpr int FloodEvents = 100;
constexpr int MessagesPerFloodEvent = 100;
// The event loop must keep running through the flood: a gap this long between two of its
// timer's ticks would mean the window stalled. Far above any scheduling delay.
constexpr int TickMs = 10;
constexpr qint64 LongestAllowedStallMs = 2000;

Bytes Note(int key, int velocity) { return {0x90, static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(velocity)}; }

std::vector<NoteIndex> NotesOf(const QSignalSpy& spy)
{
    std::vector<NoteIndex> notes;
    for (const QList<QVariant>& arguments : spy)
        notes.push_back(arguments.at(0).value<NoteIndex>());
    return notes;
}

}  // namespace

class MidiKeyboardsTests : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MidiKeyboards> keyboards_;

    // A keyboard plugged in and linked by the program.
    std::unique_ptr<MidiSource> PlugIn(const QString& name)
    {
        auto source = std::make_unique<MidiSource>(name);
        if (!source->IsValid()) {
            qWarning("%s", qPrintable(source->Error()));
            return nullptr;
        }
        if (!source->AwaitLinkedTo(MidiInputNodeName, ArrivalBoundMs))
            return nullptr;
        return source;
    }

    // Sends the bytes and waits for the note they should hand on (NoNote: none); then sends the
    // marker note and returns what the window was handed up to it, the marker left out.
    // (Notes handed on faster than the loop runs are coalesced to the last: a note and the
    // marker are therefore never left to arrive together.)
    std::vector<NoteIndex> HandedFor(MidiSource& source, const Bytes& bytes, NoteIndex expected)
    {
        QSignalSpy handed(keyboards_.get(), &MidiKeyboards::NotePlayed);
        const auto handedLast = [&](NoteIndex note) {
            return QTest::qWaitFor([&] { return !handed.isEmpty() && NotesOf(handed).back() == note; }, ArrivalBoundMs);
        };
        if (!bytes.empty() && !source.Send(bytes))
            return {-1};
        if (expected != NoNote && !handedLast(expected))
            return NotesOf(handed);
        if (!source.Send(Note(MarkerKey, 1)) || !handedLast(MarkerNote))
            return {-1};
        std::vector<NoteIndex> notes = NotesOf(handed);
        notes.pop_back();
        return notes;
    }

private slots:
    void init()
    {
        keyboards_ = std::make_unique<MidiKeyboards>();
        QVERIFY(keyboards_->ReadsPipeWire());
    }
    void cleanup() { keyboards_.reset(); }

    void handsOnOnlyTheCataloguesPressedKeys_data()
    {
        QTest::addColumn<Bytes>("bytes");
        QTest::addColumn<std::vector<NoteIndex>>("handed");
        QTest::newRow("mi3") << Note(52, 100) << std::vector<NoteIndex>{FirstNote};
        QTest::newRow("do4 on channel 10") << Bytes{0x99, 60, 30} << std::vector<NoteIndex>{9};
        QTest::newRow("below mi3") << Note(51, 100) << std::vector<NoteIndex>{};
        QTest::newRow("above mi4") << Note(65, 100) << std::vector<NoteIndex>{};
        QTest::newRow("velocity 0") << Note(60, 0) << std::vector<NoteIndex>{};
        QTest::newRow("note-off") << Bytes{0x80, 60, 64} << std::vector<NoteIndex>{};
        QTest::newRow("sustain pedal, pitch bend, clock, active sensing")
            << Bytes{0xB0, 64, 127, 0xE0, 0, 80, 0xF8, 0xFE} << std::vector<NoteIndex>{};
        QTest::newRow("system exclusive") << Bytes{0xF0, 0x7E, 0x7F, 60, 100, 0xF7} << std::vector<NoteIndex>{};
    }
    // Keys and messages from a keyboard that was there before the program.
    void handsOnOnlyTheCataloguesPressedKeys()
    {
        QFETCH(Bytes, bytes);
        QFETCH(std::vector<NoteIndex>, handed);
        keyboards_.reset();
        auto source = std::make_unique<MidiSource>(QStringLiteral("brelsamo-test-keyboard"));
        QVERIFY2(source->IsValid(), qPrintable(source->Error()));
        keyboards_ = std::make_unique<MidiKeyboards>();
        QVERIFY(source->AwaitLinkedTo(MidiInputNodeName, ArrivalBoundMs));
        QCOMPARE(HandedFor(*source, bytes, handed.empty() ? NoNote : handed.back()), handed);
    }

    // Ten thousand messages in a couple of seconds, the catalogue's keys among them: the event
    // loop keeps turning, the window is handed no more notes than events came, and the last
    // key pressed is the last note handed.
    void aFloodLeavesTheWindowAnswering()
    {
        const std::unique_ptr<MidiSource> source = PlugIn(QStringLiteral("brelsamo-test-flood"));
        QVERIFY(source != nullptr);
        QSignalSpy handed(keyboards_.get(), &MidiKeyboards::NotePlayed);
        QElapsedTimer sinceTick;
        qint64 longestGap = 0;
        QTimer ticks;
        ticks.setInterval(TickMs);
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, sinceTick.restart());
        });
        sinceTick.start();
        ticks.start();
        for (int event = 0; event < FloodEvents; ++event) {
            Bytes bytes;
            for (int message = 0; message < MessagesPerFloodEvent; ++message) {
                const int key = 40 + (event + message) % 40;
                const Bytes kinds[] = {Note(key, 90), Note(key, 0), {0xB0, 1, 64}, {0xF8}};
                const Bytes& kind = kinds[message % 4];
                bytes.insert(bytes.end(), kind.begin(), kind.end());
            }
            // The loop is run between sends, as the window's would run between events.
            QVERIFY(source->Send(bytes));
            QCoreApplication::processEvents();
        }
        QVERIFY(source->Send(Note(53, 127)));
        QVERIFY(QTest::qWaitFor([&] { return !handed.isEmpty() && NotesOf(handed).back() == 2; }, ArrivalBoundMs));
        ticks.stop();
        QVERIFY2(longestGap < LongestAllowedStallMs, qPrintable(QStringLiteral("stalled %1 ms").arg(longestGap)));
        QVERIFY(handed.size() <= FloodEvents + 1);
    }

    // A keyboard plugged in while the program runs answers; one pulled out leaves the others
    // answering, and its port's link goes with it.
    void followsKeyboardsPluggedInAndOut()
    {
        std::unique_ptr<MidiSource> first = PlugIn(QStringLiteral("brelsamo-test-first"));
        QVERIFY(first != nullptr);
        std::unique_ptr<MidiSource> second = PlugIn(QStringLiteral("brelsamo-test-second"));
        QVERIFY(second != nullptr);
        QCOMPARE(HandedFor(*second, Note(60, 80), 9), std::vector<NoteIndex>{9});
        first.reset();
        QCOMPARE(HandedFor(*second, Note(61, 80), 10), std::vector<NoteIndex>{10});
        std::unique_ptr<MidiSource> third = PlugIn(QStringLiteral("brelsamo-test-third"));
        QVERIFY(third != nullptr);
        QCOMPARE(HandedFor(*third, Note(52, 80), FirstNote), std::vector<NoteIndex>{FirstNote});

        // Every keyboard out, then one in and out again, and another: each answers (PipeWire
        // 1.4 once crashed the program when a link was removed after one before it).
        second.reset();
        third.reset();
        for (const char* name : {"brelsamo-test-fourth", "brelsamo-test-fifth"}) {
            std::unique_ptr<MidiSource> next = PlugIn(QString::fromLatin1(name));
            QVERIFY(next != nullptr);
            QCOMPARE(HandedFor(*next, Note(57, 80), 6), std::vector<NoteIndex>{6});
        }
    }

    // A keyboard of Universal MIDI Packets, which PipeWire 1.4 carries: a MIDI 2.0 note-on
    // answers; one of velocity 0 does not.
    void aUmpKeyboardAnswersWherePipeWireCarriesThem()
    {
#if !PW_CHECK_VERSION(1, 4, 0)
        QSKIP("this PipeWire carries no Universal MIDI Packets (1.4 on does)");
#else
        auto source = std::make_unique<MidiSource>(QStringLiteral("brelsamo-test-ump"), MidiSource::DefaultBoundMs,
                                                   MidiSource::Carries::UmpWords);
        QVERIFY2(source->IsValid(), qPrintable(source->Error()));
        QVERIFY(source->AwaitLinkedTo(MidiInputNodeName, ArrivalBoundMs));
        QSignalSpy handed(keyboards_.get(), &MidiKeyboards::NotePlayed);
        const auto wordsAsBytes = [](std::initializer_list<std::uint32_t> words) {
            Bytes bytes(words.size() * sizeof(std::uint32_t));
            std::memcpy(bytes.data(), std::data(words), bytes.size());
            return bytes;
        };
        // MIDI 2.0 channel voice: note-on, ré4 (62), its velocity 0, then at half strength.
        QVERIFY(source->Send(wordsAsBytes({0x40903E00, 0x00000000})));
        QVERIFY(source->Send(wordsAsBytes({0x40903E00, 0x80000000})));
        QVERIFY(QTest::qWaitFor([&] { return !handed.isEmpty(); }, ArrivalBoundMs));
        QCOMPARE(NotesOf(handed), std::vector<NoteIndex>{11});
#endif
    }

    // PipeWire killed and started again: the keyboards connect again by themselves, and a
    // keyboard of the new server answers.
    void followsTheServerAfterARestart()
    {
        QString error;
        QVERIFY2(brelsamo::testing::ControlSoundServer(QStringLiteral("stop"), &error), qPrintable(error));
        QVERIFY(QTest::qWaitFor([&] { return !keyboards_->ReadsPipeWire(); }, ArrivalBoundMs));
        QVERIFY2(brelsamo::testing::ControlSoundServer(QStringLiteral("start"), &error), qPrintable(error));
        QVERIFY(QTest::qWaitFor([&] { return keyboards_->ReadsPipeWire(); }, ArrivalBoundMs));
        const std::unique_ptr<MidiSource> source = PlugIn(QStringLiteral("brelsamo-test-after-restart"));
        QVERIFY(source != nullptr);
        QCOMPARE(HandedFor(*source, Note(55, 80), 4), std::vector<NoteIndex>{4});
    }
};

QTEST_GUILESS_MAIN(MidiKeyboardsTests)
#include "midi_keyboards_tests.moc"
