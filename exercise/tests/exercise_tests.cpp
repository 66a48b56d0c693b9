/*
 * Checks the note catalogue, the conversions between notes, MIDI keys, frequencies and display
 * text, and the drawing and judging of notes. Catalogue tests walk the real table, while draw
 * tests build their own ExerciseState over a scripted generator, or over the system one with its
 * clock replaced where repeatable seeds are wanted. A scripted test lays down raw values, calls
 * DrawNewNote and then reads back the note, the memory and the counts of seeds and values. The
 * global Exercise is only read here, since one test expects it untouched.
 */
#include "exercise/exercise_state.h"
#include "exercise/note_catalogue.h"

#include <QtTest>

#include <climits>
#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using namespace brelsamo;

namespace {

// A generator that replays a fixed script of raw values from its start at every seed,
// and counts seeds and values taken.
struct ScriptedRandom {
    std::vector<std::uint32_t> script;
    std::time_t now = 1'700'000'000;
    // Seeding rewinds this to 0 whatever the seed is, so two draws see the same sequence whether
    // or not the clock moved.
    std::size_t position = 0;
    int seeds = 0;
    int values = 0;

    // The functions hold a pointer to this object, so it must stay in place and outlive the state
    // that draws from it. In return a test can swap the script between draws and read the counters
    // afterwards.
    RandomSource Source()
    {
        return RandomSource{
            [this] { return now; },
            [this](std::uint32_t) { ++seeds; position = 0; },
            [this] { ++values; return script.at(position++ % script.size()); },
        };
    }
};

// Raw value that the draw turns into the given note (value % NoteCount + 1).
constexpr std::uint32_t RawFor(NoteIndex note) { return static_cast<std::uint32_t>(note - 1 + NoteCount * 7); }

void CheckEverySixConsecutiveDistinct(const std::vector<NoteIndex>& draws)
{
    // Adding 6 to i, rather than subtracting it from the unsigned size, keeps fewer than six draws
    // from wrapping round; the loop then checks nothing. Seven draws give two windows, 0..5 and
    // 1..6.
    for (std::size_t i = 0; i + 6 <= draws.size(); ++i) {
        std::set<NoteIndex> window(draws.begin() + i, draws.begin() + i + 6);
        if (window.size() != 6)
            QFAIL(qPrintable(QStringLiteral("draws %1..%2 repeat a note").arg(i).arg(i + 5)));
    }
}

}  // namespace

class ExerciseTests : public QObject {
    Q_OBJECT

private slots:
    // Each row in NoteIndex order, as FindNote and Caption give it out.
    void everyNoteHasItsRowAndCaptions()
    {
        for (NoteIndex note = FirstNote; note <= LastNote; ++note) {
            const NoteRow* row = FindNote(note);
            QVERIFY(row != nullptr);
            // Compares addresses: the lookup must hand out the catalogue's own row, not a copy.
            QCOMPARE(row, &NoteCatalogue[std::size_t(note - FirstNote)]);
            QCOMPARE(Caption(*row, Notation::Latin), row->LatinName);
            QCOMPARE(Caption(*row, Notation::AngloSaxon), row->AngloSaxonName);
        }
    }

    // The notes are the chromatic scale upwards from E3: one semitone a note from MIDI key 52,
    // and each row names its key in both notations (Latin in Windows-1252).
    void notesRiseASemitoneEachFromE3()
    {
        QCOMPARE(MidiKey(FirstNote), 52);
        const char* const letters[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
        // '#' is no hex digit and so ends the \xE9 escape here; a digit such as the catalogue's 4
        // would be read into it, hence the split literals there.
        const char* const latin[] = {"do", "do#", "r\xE9", "r\xE9#", "mi", "fa", "fa#", "sol", "sol#", "la", "la#", "si"};
        constexpr int KeysAnOctave = 12;
        constexpr int OctaveOfKeyZero = -1;   // MIDI key 60 is C4
        for (NoteIndex note = FirstNote; note <= LastNote; ++note) {
            if (note > FirstNote)
                QCOMPARE(MidiKey(note) - MidiKey(note - 1), 1);
            const int key = MidiKey(note);
            // Key 52 gives 52 / 12 - 1 = 3 and 52 % 12 = 4, so E3; key 60 gives 5 - 1 = 4 and
            // remainder 0, so C4, where the octave number steps up.
            const QByteArray octave = QByteArray::number(key / KeysAnOctave + OctaveOfKeyZero);
            const NoteRow& row = *FindNote(note);
            QCOMPARE(QByteArray(row.AngloSaxonName.data(), qsizetype(row.AngloSaxonName.size())),
                     letters[key % KeysAnOctave] + octave);
            QCOMPARE(QByteArray(row.LatinName.data(), qsizetype(row.LatinName.size())),
                     latin[key % KeysAnOctave] + octave);
        }
    }

    // No two notes share a caption in either notation, nor a recording.
    void namesAreUnique()
    {
        std::set<std::string_view> latin, letter, files;
        for (const NoteRow& row : NoteCatalogue) {
            QVERIFY2(latin.insert(row.LatinName).second, std::string(row.LatinName).c_str());
            QVERIFY2(letter.insert(row.AngloSaxonName).second, std::string(row.AngloSaxonName).c_str());
            QVERIFY2(files.insert(row.SoundFile).second, std::string(row.SoundFile).c_str());
        }
    }

    // The Latin captions are Windows-1252: "ré" holds the byte 0xE9 and shows as UTF-8 "é";
    // every other caption is ASCII and shows unchanged.
    void latinCaptionsShowTheirAccentInUtf8()
    {
        const QString acuteE = QString::fromUtf8("\u00E9");
        int withAccent = 0;
        for (const NoteRow& row : NoteCatalogue) {
            const QString shown = QString::fromStdString(DecodeForDisplay(row.LatinName));
            if (row.LatinName.starts_with("r\xE9")) {
                ++withAccent;
                QVERIFY2(shown.startsWith("r" + acuteE), qPrintable(shown));
                QCOMPARE(shown.toUtf8().mid(1, 2), QByteArray("\xC3\xA9"));
            } else {
                QCOMPARE(shown, QString::fromLatin1(row.LatinName));
            }
        }
        // Without this the test would pass on a table where no row took the accent branch.
        QVERIFY2(withAccent > 0, "no caption holds the byte 0xE9");
    }

    void lookupRefusesIndexesWithoutRow_data()
    {
        QTest::addColumn<int>("note");
        QTest::newRow("none drawn") << 0;
        QTest::newRow("negative") << -1;
        QTest::newRow("one past the end") << LastNote + 1;
        // The two extremes check that the range is tested without overflow: INT_MIN - FirstNote
        // does not fit an int.
        QTest::newRow("largest") << INT_MAX;
        QTest::newRow("smallest") << INT_MIN;
    }

    void lookupRefusesIndexesWithoutRow()
    {
        QFETCH(int, note);
        QCOMPARE(FindNote(note), nullptr);
    }

    void decodesWindows1252_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("ascii") << QByteArray("sol#3") << "sol#3";
        QTest::newRow("e acute") << QByteArray("r\xE9") << QString::fromUtf8("r\u00E9");
        QTest::newRow("latin-1 range") << QByteArray("\xA0\xFF") << QString::fromUtf8("\u00A0\u00FF");
        // Bytes 0x80 to 0x9F are where Windows-1252 departs from Latin-1, so plain widening of
        // bytes would fail this row and the next two.
        QTest::newRow("euro") << QByteArray("\x80") << QString::fromUtf8("\u20AC");
        QTest::newRow("curly quotes") << QByteArray("\x93x\x94") << QString::fromUtf8("\u201Cx\u201D");
        QTest::newRow("unassigned byte") << QByteArray("\x81") << QString::fromUtf8("\uFFFD");
        QTest::newRow("empty") << QByteArray() << QString();
    }

    void decodesWindows1252()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(DecodeForDisplay(std::string_view(bytes.constData(), std::size_t(bytes.size())))), text);
    }

    void midiKeysAreEqualTempered()
    {
        QCOMPARE(FrequencyOfMidiKey(69), 440.0);
        // la3 is note 6, key 52 + 5 = 57, twelve semitones below A4, so half of 440 Hz.
        QVERIFY(qAbs(FrequencyOfMidiKey(MidiKey(6)) - 220.0) < 1e-9);      // la3 = A3
        QVERIFY(qAbs(FrequencyOfMidiKey(MidiKey(1)) - 164.8138) < 1e-3);   // mi3 = E3
        QVERIFY(qAbs(FrequencyOfMidiKey(MidiKey(13)) - 329.6276) < 1e-3);  // mi4 = E4
    }

    void firstDrawAcceptsItsFirstCandidate()
    {
        // RawFor(9) is 8 + 13 * 7 = 99, and the draw turns it back into 99 % 13 + 1 = 9. The
        // second value must stay untaken.
        ScriptedRandom random{{RawFor(9), RawFor(2)}};
        ExerciseState state(random.Source());
        state.DrawNewNote();
        QCOMPARE(state.CurrentNote(), 9);
        QCOMPARE(random.seeds, 1);
        QCOMPARE(random.values, 1);
        // Slots not yet filled hold 0, which no candidate can equal because candidates start at 1,
        // so they reject nothing.
        QCOMPARE(state.RecentNotes(), (std::array<NoteIndex, 5>{9, 0, 0, 0, 0}));
    }

    void drawInTheSameSecondSkipsTheRecentNotesWithoutReseeding()
    {
        // The sequence starts over at each seed: 4, 4, 7, 11, ...
        ScriptedRandom random{{RawFor(4), RawFor(4), RawFor(7), RawFor(11), RawFor(2)}};
        ExerciseState state(random.Source());
        state.DrawNewNote();
        QCOMPARE(state.CurrentNote(), 4);
        state.DrawNewNote();  // same second: 4 and 4 are rejected, 7 is taken
        QCOMPARE(state.CurrentNote(), 7);
        // One seed a draw, not one a candidate: seeding inside the retry loop would rewind the
        // script to the rejected 4 for ever.
        QCOMPARE(random.seeds, 2);
        QCOMPARE(random.values, 1 + 3);
        state.DrawNewNote();  // 4, 4, 7 rejected, 11 taken
        QCOMPARE(state.CurrentNote(), 11);
        QCOMPARE(state.RecentNotes(), (std::array<NoteIndex, 5>{11, 7, 4, 0, 0}));
    }

    void memoryIsFiveDeepNewestFirst()
    {
        ScriptedRandom random{{RawFor(1)}};
        ExerciseState state(random.Source());
        std::vector<NoteIndex> draws;
        // Each draw's script yields the previous notes (rejected) and then a new one.
        const std::vector<NoteIndex> wanted{3, 5, 8, 13, 1, 2, 3};
        std::vector<std::uint32_t> script;
        for (NoteIndex n : wanted) {
            // Seeding rewinds to position 0, so the value put in front is the next draw's first
            // candidate.
            script.insert(script.begin(), RawFor(n));  // newest first, so older ones follow
            random.script = script;
            state.DrawNewNote();
            draws.push_back(state.CurrentNote());
        }
        // The seventh draw takes 3 again: it is six draws back, beyond the memory.
        QCOMPARE(draws, wanted);
        // Seven draws through five slots: the first 3 and the 5 have dropped out at the far end.
        QCOMPARE(state.RecentNotes(), (std::array<NoteIndex, 5>{3, 2, 1, 13, 8}));
    }

    void everySixConsecutiveDrawsAreDistinct_data()
    {
        QTest::addColumn<QString>("clock");
        // Within one second every draw restarts the same sequence, so the draws cycle
        // through six notes; a clock that moves on reaches every note.
        QTest::addColumn<bool>("reachesEveryNote");
        QTest::newRow("real time") << "real" << false;
        QTest::newRow("frozen clock") << "frozen" << false;
        QTest::newRow("a second per draw") << "ticking" << true;
    }

    void everySixConsecutiveDrawsAreDistinct()
    {
        QFETCH(QString, clock);
        QFETCH(bool, reachesEveryNote);
        RandomSource source = RandomSource::System();
        std::time_t ticks = 1'700'000'000;
        if (clock == "frozen")
            source.Now = [] { return std::time_t{1'700'000'000}; };
        else if (clock == "ticking")
            source.Now = [&ticks] { return ticks++; };
        // The state takes its own copy of the source, so the clock has to be replaced before this
        // line.
        ExerciseState state(source);

        std::vector<NoteIndex> draws;
        std::set<NoteIndex> seen;
        int seventhRepeatsFirst = 0;
        constexpr int Draws = 20'000;
        for (int i = 0; i < Draws; ++i) {
            state.DrawNewNote();
            const NoteIndex note = state.CurrentNote();
            QVERIFY(note >= FirstNote && note <= LastNote);
            QCOMPARE(state.RecentNotes()[0], note);
            draws.push_back(note);
            seen.insert(note);
            // The note six draws back, which has just left the memory: with 7 draws made this is
            // index 0. A frozen clock hits it on every draw from the seventh on, as the draws
            // cycle through six notes.
            if (draws.size() >= 7 && draws[draws.size() - 7] == note)
                ++seventhRepeatsFirst;
        }
        CheckEverySixConsecutiveDistinct(draws);
        if (reachesEveryNote)
            QCOMPARE(int(seen.size()), NoteCount);
        QVERIFY2(seventhRepeatsFirst > 0, "the memory holds only five notes: a seventh draw may repeat the first");
    }

    void answersAreJudgedWithoutMovingTheState()
    {
        ExerciseState state;
        // Before a draw the current note is NoNote, 0, so none of 1 to 13 is right.
        for (NoteIndex n = FirstNote; n <= LastNote; ++n)
            QVERIFY(!state.IsCorrectAnswer(n));

        state.DrawNewNote();
        const NoteIndex asked = state.CurrentNote();
        // auto makes a copy here; a reference would follow the state, and the comparison at the
        // end could not fail.
        const auto recent = state.RecentNotes();
        for (int round = 0; round < 3; ++round) {
            for (NoteIndex n = FirstNote; n <= LastNote; ++n)
                QCOMPARE(state.IsCorrectAnswer(n), n == asked);
        }
        QVERIFY(!state.IsCorrectAnswer(NoNote));
        QCOMPARE(state.CurrentNote(), asked);
        QCOMPARE(state.RecentNotes(), recent);
    }

    void runStartsWithNoNoteAsked()
    {
        // Holds only while no test in this program draws on the global, whatever order they run
        // in; a new test should draw on a local state.
        QCOMPARE(Exercise.CurrentNote(), NoNote);
        QCOMPARE(Exercise.RecentNotes(), (std::array<NoteIndex, 5>{}));
    }
};

QTEST_APPLESS_MAIN(ExerciseTests)
#include "exercise_tests.moc"
