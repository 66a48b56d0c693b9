// MIDI keyboards on the built program, in the session's PipeWire graph: each keyboard a node
// of its own with a MIDI output port (testing/midi_source.h), plugged in before the program
// starts, while it runs, and pulled out again. The program links every keyboard to its MIDI
// input itself; a note-on of mi3 to mi4 (MIDI keys 52 to 64) then does what a click on that
// note's button does: the verdict painted on the screen, the note heard on the sink, the
// focus on the button. Everything else a keyboard sends does nothing.
// The functions run in order as a session with keyboards does, and each one also brings the
// program to the state it starts from, so that any one of them passes when run alone.
#include "e2e/program_under_test.h"
#include "testing/keyboard_places.h"
#include "testing/midi_source.h"

#include <QtTest>

#include <cstdint>
#include <memory>
#include <vector>

using namespace brelsamo;
using namespace brelsamo::e2e;
using brelsamo::testing::KeycodeOfQwertyLetter;
using brelsamo::testing::MidiSource;
using brelsamo::testing::QwertyLetterOfNote;

using MidiBytes = std::vector<std::uint8_t>;
Q_DECLARE_METATYPE(brelsamo::e2e::Verdict)
Q_DECLARE_METATYPE(MidiBytes)

namespace {

// The node the program takes MIDI in with.
constexpr const char* ProgramMidiInput = "brelsamo.midi-in";
constexpr int VerdictBoundMs = 3000;      // catches a blocked window, not a speed goal
constexpr int QuitBoundMs = 10000;
// The program links a keyboard once the registry shows its port: at once, but on a loaded
// two-core machine under the sanitizers, seconds may pass.
constexpr int LinkBoundMs = 20000;
constexpr NoteIndex WrongAnswerDistance = 5;   // a fourth away: no pitch finder can confuse it

// The MIDI messages the tests send, by their status bytes (channel 1 unless told).
constexpr std::uint8_t NoteOff = 0x80;
constexpr std::uint8_t NoteOn = 0x90;
constexpr std::uint8_t KeyPressure = 0xa0;
constexpr std::uint8_t ControlChange = 0xb0;
constexpr std::uint8_t ProgramChange = 0xc0;
constexpr std::uint8_t ChannelPressure = 0xd0;
constexpr std::uint8_t PitchBend = 0xe0;
constexpr std::uint8_t SystemExclusive = 0xf0;
constexpr std::uint8_t EndOfExclusive = 0xf7;
constexpr std::uint8_t NonCommercialId = 0x7d;   // the sysex maker id for private use
constexpr std::uint8_t TimingClock = 0xf8;
constexpr std::uint8_t ActiveSensing = 0xfe;
constexpr std::uint8_t LastChannel = 0x0f;       // channel 16
constexpr std::uint8_t Velocity = 100;           // a firm strike
constexpr std::uint8_t Released = 64;            // a note-off's usual release velocity
constexpr std::uint8_t BendCentre = 0x40;        // a pitch bend's high byte at rest
constexpr int KeysInOctave = 12;
constexpr int KeyBelowMi3 = MidiKey(FirstNote) - 1;   // 51, ré#3
constexpr int KeyAboveMi4 = MidiKey(LastNote) + 1;    // 65, fa4

std::uint8_t Key(NoteIndex note) { return static_cast<std::uint8_t>(MidiKey(note)); }
std::uint8_t Data(int value) { return static_cast<std::uint8_t>(value); }

// What a table row sends, worked out from the drawn note (`right`) and a wrong one.
enum class Event {
    NoteOnOfWrongNote,
    NoteOnOfRightNote,
    NoteOnOfWrongNoteOnChannel16,
    RightNoteUnderRunningStatus,
    VelocityZeroNoteOnOfRightNote,
    NoteOffOfRightNote,
    NoteOffsUnderRunningStatus,
    NoteOnBelowMi3,
    NoteOnAboveMi4,
    RightNoteAnOctaveAwayOutsideTheRange,
    KeyPressureOnRightNote,
    ControllerNumberedAsRightNote,
    ProgramChangeToRightNote,
    ChannelPressure,
    PitchBend,
    SysexHoldingRightNote,
    ClockAndActiveSensing,
};

MidiBytes BytesOf(Event event, NoteIndex right, NoteIndex wrong)
{
    const std::uint8_t r = Key(right);
    const std::uint8_t w = Key(wrong);
    switch (event) {
    case Event::NoteOnOfWrongNote: return {NoteOn, w, Velocity};
    case Event::NoteOnOfRightNote: return {NoteOn, r, Velocity};
    case Event::NoteOnOfWrongNoteOnChannel16: return {NoteOn | LastChannel, w, Velocity};
    // A keyboard's usual stream: a release as a velocity-0 note-on, then the next note-on
    // with its status byte left out.
    case Event::RightNoteUnderRunningStatus: return {NoteOn, w, 0, r, Velocity};
    case Event::VelocityZeroNoteOnOfRightNote: return {NoteOn, r, 0};
    case Event::NoteOffOfRightNote: return {NoteOff, r, Released};
    case Event::NoteOffsUnderRunningStatus: return {NoteOff, w, Released, r, Velocity};
    case Event::NoteOnBelowMi3: return {NoteOn, Data(KeyBelowMi3), Velocity};
    case Event::NoteOnAboveMi4: return {NoteOn, Data(KeyAboveMi4), Velocity};
    case Event::RightNoteAnOctaveAwayOutsideTheRange: {
        const int up = MidiKey(right) + KeysInOctave;
        return {NoteOn, Data(up > MidiKey(LastNote) ? up : MidiKey(right) - KeysInOctave), Velocity};
    }
    case Event::KeyPressureOnRightNote: return {KeyPressure, r, Velocity};
    case Event::ControllerNumberedAsRightNote: return {ControlChange, r, Velocity};
    case Event::ProgramChangeToRightNote: return {ProgramChange, r};
    case Event::ChannelPressure: return {ChannelPressure, r};
    case Event::PitchBend: return {PitchBend, r, BendCentre};
    // Its data bytes read as a note-on's, were the status byte before them taken to run on.
    case Event::SysexHoldingRightNote: return {SystemExclusive, NonCommercialId, r, Velocity, EndOfExclusive};
    case Event::ClockAndActiveSensing: return {TimingClock, ActiveSensing};
    }
    return {};
}

}  // namespace

Q_DECLARE_METATYPE(Event)

class MidiKeyboardEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void aKeyboardPluggedInBeforeTheStartIsLinked();
    void noteOnsDoNothingWhileTheNoteButtonsAreGreyed_data();
    void noteOnsDoNothingWhileTheNoteButtonsAreGreyed();
    void aNoteOnAnswersAsItsButtonDoes_data();
    void aNoteOnAnswersAsItsButtonDoes();
    void whatIsNoNoteOnOfMi3ToMi4DoesNothing_data();
    void whatIsNoNoteOnOfMi3ToMi4DoesNothing();
    void aKeyboardPluggedInWhileTheProgramRunsAnswers();
    void aKeyboardPulledOutLeavesTheOtherAnswering();
    void withEveryKeyboardPulledOutClicksKeysAndANewKeyboardAnswer();
    void quitterEndsTheProgramCleanly();

private:
    // Plugs in a keyboard of its own node name.
    std::unique_ptr<MidiSource> PlugIn();
    // Plugs in a keyboard while the program runs, and waits until the program has linked it.
    void PlugInLinked(std::unique_ptr<MidiSource>& keyboard, const char* when);
    // Clicks "Nouvelle note": a new note is drawn, the note buttons greyed.
    void DrawNote();
    // Learns the drawn note, drawing one first where none is, from what "Ecouter" plays.
    void KnowDrawnNote();
    NoteIndex WrongNote() const { return NoteAbove(drawn_, WrongAnswerDistance); }
    // Brings a verdict other than `verdict` on the screen, with a click, unless it shows.
    void ShowVerdictOtherThan(Verdict verdict);
    // Sends the bytes from a keyboard linked to the program: the verdict turns to `expected`
    // and `note` is heard. Space then plays it again: the focus is on its button.
    void ExpectMidiAnswer(MidiSource& keyboard, const MidiBytes& bytes, NoteIndex note, Verdict expected);
    // Sends the bytes: nothing is heard, and the verdict stays as it was.
    void ExpectNothing(MidiSource& keyboard, const MidiBytes& bytes);
    // A wrong note, then the right one, from this keyboard.
    void ExpectWrongThenRight(MidiSource& keyboard);
    // Presses the key of a note by its place, as the piano keys test does.
    void ExpectKeyAnswer(NoteIndex note, Verdict expected);

    PrivateHome home_;
    SinkListener listener_;
    std::unique_ptr<MidiSource> early_;   // plugged in before the program started
    std::unique_ptr<MidiSource> late_;    // plugged in while it runs
    std::unique_ptr<ProgramUnderTest> program_;
    bool noteAsked_ = false;
    NoteIndex drawn_ = NoNote;
    int keyboards_ = 0;
};

std::unique_ptr<MidiSource> MidiKeyboardEndToEndTest::PlugIn()
{
    ++keyboards_;
    return std::make_unique<MidiSource>(QString("brelsamo-test.keyboard-%1").arg(keyboards_));
}

void MidiKeyboardEndToEndTest::PlugInLinked(std::unique_ptr<MidiSource>& keyboard, const char* when)
{
    keyboard = PlugIn();
    QVERIFY2(keyboard->IsValid(), qPrintable(keyboard->Error()));
    QVERIFY2(keyboard->AwaitLinkedTo(ProgramMidiInput, LinkBoundMs),
             qPrintable(QString("%1, plugged in %2, was not linked to the program within %3 ms")
                            .arg(keyboard->NodeName(), when).arg(LinkBoundMs)));
}

void MidiKeyboardEndToEndTest::initTestCase()
{
    QVERIFY(home_.IsValid());
    QVERIFY2(listener_.Start(), qPrintable(listener_.Error()));
    early_ = PlugIn();
    QVERIFY2(early_->IsValid(), qPrintable(early_->Error()));
    program_ = std::make_unique<ProgramUnderTest>(ProgramUnderTest::ProgramFolder(), home_.Environment());
    QVERIFY2(program_->Start(), qPrintable(program_->Error()));
}

void MidiKeyboardEndToEndTest::aKeyboardPluggedInBeforeTheStartIsLinked()
{
    QVERIFY(early_ && program_);
    QVERIFY2(early_->AwaitLinkedTo(ProgramMidiInput, LinkBoundMs),
             qPrintable(QString("no active link from %1 to %2 within %3 ms")
                            .arg(early_->NodeName(), ProgramMidiInput).arg(LinkBoundMs)));
}

void MidiKeyboardEndToEndTest::DrawNote()
{
    noteAsked_ = true;
    drawn_ = NoNote;
    QVERIFY2(program_->DrawNote(listener_), qPrintable(program_->Error()));
    QVERIFY2(program_->AwaitVerdict(Verdict::None, VerdictBoundMs), qPrintable(program_->Error()));
}

void MidiKeyboardEndToEndTest::KnowDrawnNote()
{
    if (drawn_ != NoNote)
        return;
    if (!noteAsked_) {
        DrawNote();
        if (QTest::currentTestFailed())
            return;
    }
    const auto heard = program_->ListenToDrawnNote(listener_);
    QVERIFY2(heard, qPrintable(program_->Error()));
    drawn_ = heard->note;
    qInfo("\"Ecouter\" played %s (MIDI key %d)", qPrintable(NoteName(drawn_)), MidiKey(drawn_));
}

void MidiKeyboardEndToEndTest::ShowVerdictOtherThan(Verdict verdict)
{
    if (program_->ReadVerdict() != verdict && program_->ReadVerdict() != Verdict::None)
        return;
    const NoteIndex note = verdict == Verdict::Right ? WrongNote() : drawn_;
    const Verdict before = program_->ReadVerdict();
    const auto answer = program_->AnswerWith(note, before, listener_, VerdictBoundMs);
    QVERIFY2(answer, qPrintable(program_->Error()));
    QVERIFY2(answer->change.verdict != verdict, qPrintable(answer->Describe()));
}

void MidiKeyboardEndToEndTest::ExpectMidiAnswer(MidiSource& keyboard, const MidiBytes& bytes, NoteIndex note,
                                                Verdict expected)
{
    QVERIFY2(keyboard.AwaitLinkedTo(ProgramMidiInput, LinkBoundMs),
             qPrintable(keyboard.NodeName() + " is not linked to the program"));
    std::size_t mark = listener_.Position();
    QVERIFY2(keyboard.Send(bytes), qPrintable(keyboard.NodeName() + ": no graph cycle took the event"));
    QVERIFY2(program_->AwaitVerdict(expected, VerdictBoundMs),
             qPrintable(QString("MIDI key %1 (%2) from %3: %4")
                            .arg(MidiKey(note)).arg(NoteName(note), keyboard.NodeName(), program_->Error())));
    Heard heard = program_->Listen(listener_, mark);
    QVERIFY2(heard.IsNote(note), qPrintable(QString("MIDI key %1 (%2) played %3")
                                                 .arg(MidiKey(note)).arg(NoteName(note), heard.Describe())));
    // The focus went to the note's button: Space clicks it again.
    mark = listener_.Position();
    QVERIFY2(program_->PressKey("space"), qPrintable(program_->Error()));
    heard = program_->Listen(listener_, mark);
    QVERIFY2(heard.IsNote(note), qPrintable(QString("Space after MIDI key %1 (%2) played %3, so the focus is not on "
                                                    "its button")
                                                .arg(MidiKey(note)).arg(NoteName(note), heard.Describe())));
    QCOMPARE(program_->ReadVerdict(), expected);
}

void MidiKeyboardEndToEndTest::ExpectNothing(MidiSource& keyboard, const MidiBytes& bytes)
{
    QVERIFY2(keyboard.AwaitLinkedTo(ProgramMidiInput, LinkBoundMs),
             qPrintable(keyboard.NodeName() + " is not linked to the program"));
    const Verdict before = program_->ReadVerdict();
    const std::size_t mark = listener_.Position();
    QVERIFY2(keyboard.Send(bytes), qPrintable(keyboard.NodeName() + ": no graph cycle took the event"));
    // The listen waits as long as a click may take to be heard.
    const Heard heard = program_->Listen(listener_, mark);
    QVERIFY2(heard.kind == SoundKind::Silence, qPrintable("it played " + heard.Describe()));
    QCOMPARE(program_->ReadVerdict(), before);
    QVERIFY2(program_->IsHealthy(), qPrintable(program_->Error()));
}

void MidiKeyboardEndToEndTest::ExpectWrongThenRight(MidiSource& keyboard)
{
    KnowDrawnNote();
    if (QTest::currentTestFailed())
        return;
    ShowVerdictOtherThan(Verdict::Wrong);
    if (QTest::currentTestFailed())
        return;
    ExpectMidiAnswer(keyboard, BytesOf(Event::NoteOnOfWrongNote, drawn_, WrongNote()), WrongNote(), Verdict::Wrong);
    if (QTest::currentTestFailed())
        return;
    ExpectMidiAnswer(keyboard, BytesOf(Event::NoteOnOfRightNote, drawn_, WrongNote()), drawn_, Verdict::Right);
}

void MidiKeyboardEndToEndTest::ExpectKeyAnswer(NoteIndex note, Verdict expected)
{
    const std::size_t mark = listener_.Position();
    QVERIFY2(program_->PressKey(QString::number(KeycodeOfQwertyLetter(QwertyLetterOfNote(note)))),
             qPrintable(program_->Error()));
    QVERIFY2(program_->AwaitVerdict(expected, VerdictBoundMs),
             qPrintable(QString("the key of %1: %2").arg(NoteName(note), program_->Error())));
    const Heard heard = program_->Listen(listener_, mark);
    QVERIFY2(heard.IsNote(note), qPrintable(QString("the key of %1 played %2").arg(NoteName(note), heard.Describe())));
}

// Before "Ecouter" the note buttons are greyed, and so are the keyboard's keys: at the
// start, and again after "Nouvelle note".
void MidiKeyboardEndToEndTest::noteOnsDoNothingWhileTheNoteButtonsAreGreyed_data()
{
    QTest::addColumn<bool>("drawFirst");
    QTest::newRow("at the start") << false;
    QTest::newRow("after \"Nouvelle note\"") << true;
}

void MidiKeyboardEndToEndTest::noteOnsDoNothingWhileTheNoteButtonsAreGreyed()
{
    QFETCH(bool, drawFirst);
    QVERIFY(early_ && program_);
    if (noteAsked_ && !drawFirst)
        QSKIP("a note was drawn already: the start is past");
    if (drawFirst) {
        DrawNote();
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(program_->ReadVerdict(), Verdict::None);
    for (const NoteIndex note : {FirstNote, NoteIndex{(FirstNote + LastNote) / 2}, LastNote}) {
        ExpectNothing(*early_, {NoteOn, Key(note), Velocity});
        if (QTest::currentTestFailed())
            return;
    }
}

// Each row's verdict differs from the one before, where the rows run in order; a row run
// alone first brings another verdict with a click.
void MidiKeyboardEndToEndTest::aNoteOnAnswersAsItsButtonDoes_data()
{
    QTest::addColumn<Event>("event");
    QTest::addColumn<bool>("right");
    QTest::newRow("a wrong note: red") << Event::NoteOnOfWrongNote << false;
    QTest::newRow("the right note: green") << Event::NoteOnOfRightNote << true;
    QTest::newRow("a wrong note on channel 16: red") << Event::NoteOnOfWrongNoteOnChannel16 << false;
    QTest::newRow("the right note under running status, after a velocity-0 note-on: green")
        << Event::RightNoteUnderRunningStatus << true;
}

void MidiKeyboardEndToEndTest::aNoteOnAnswersAsItsButtonDoes()
{
    QFETCH(Event, event);
    QFETCH(bool, right);
    QVERIFY(early_ && program_);
    KnowDrawnNote();
    if (QTest::currentTestFailed())
        return;
    const Verdict expected = right ? Verdict::Right : Verdict::Wrong;
    ShowVerdictOtherThan(expected);
    if (QTest::currentTestFailed())
        return;
    ExpectMidiAnswer(*early_, BytesOf(event, drawn_, WrongNote()), right ? drawn_ : WrongNote(), expected);
}

// With a red verdict on the screen, none of these may play a note or turn it green, though
// most of them carry the right note's key number.
void MidiKeyboardEndToEndTest::whatIsNoNoteOnOfMi3ToMi4DoesNothing_data()
{
    QTest::addColumn<Event>("event");
    QTest::newRow("a velocity-0 note-on of the right note") << Event::VelocityZeroNoteOnOfRightNote;
    QTest::newRow("a note-off of the right note") << Event::NoteOffOfRightNote;
    QTest::newRow("note-offs under running status") << Event::NoteOffsUnderRunningStatus;
    QTest::newRow("a note-on of ré#3 (51), below mi3") << Event::NoteOnBelowMi3;
    QTest::newRow("a note-on of fa4 (65), above mi4") << Event::NoteOnAboveMi4;
    QTest::newRow("the right note an octave away, outside mi3 to mi4") << Event::RightNoteAnOctaveAwayOutsideTheRange;
    QTest::newRow("key pressure on the right note") << Event::KeyPressureOnRightNote;
    QTest::newRow("a controller numbered as the right note") << Event::ControllerNumberedAsRightNote;
    QTest::newRow("a program change to the right note's number") << Event::ProgramChangeToRightNote;
    QTest::newRow("channel pressure") << Event::ChannelPressure;
    QTest::newRow("pitch bend") << Event::PitchBend;
    QTest::newRow("a sysex holding the right note's key and a velocity") << Event::SysexHoldingRightNote;
    QTest::newRow("timing clock and active sensing") << Event::ClockAndActiveSensing;
}

void MidiKeyboardEndToEndTest::whatIsNoNoteOnOfMi3ToMi4DoesNothing()
{
    QFETCH(Event, event);
    QVERIFY(early_ && program_);
    KnowDrawnNote();
    if (QTest::currentTestFailed())
        return;
    if (program_->ReadVerdict() != Verdict::Wrong) {
        const auto answer = program_->AnswerWith(WrongNote(), program_->ReadVerdict(), listener_, VerdictBoundMs);
        QVERIFY2(answer, qPrintable(program_->Error()));
        QCOMPARE(answer->change.verdict, Verdict::Wrong);
    }
    ExpectNothing(*early_, BytesOf(event, drawn_, WrongNote()));
}

void MidiKeyboardEndToEndTest::aKeyboardPluggedInWhileTheProgramRunsAnswers()
{
    QVERIFY(program_);
    PlugInLinked(late_, "while the program runs");
    if (QTest::currentTestFailed())
        return;
    ExpectWrongThenRight(*late_);
}

void MidiKeyboardEndToEndTest::aKeyboardPulledOutLeavesTheOtherAnswering()
{
    QVERIFY(program_);
    if (!early_)
        early_ = PlugIn();
    if (!late_)
        late_ = PlugIn();
    QVERIFY2(early_->IsValid() && late_->IsValid(), qPrintable(early_->Error() + late_->Error()));
    QVERIFY2(early_->AwaitLinkedTo(ProgramMidiInput, LinkBoundMs), "the first keyboard is not linked");
    early_.reset();
    QVERIFY2(program_->IsHealthy(), qPrintable(program_->Error()));
    ExpectWrongThenRight(*late_);
}

void MidiKeyboardEndToEndTest::withEveryKeyboardPulledOutClicksKeysAndANewKeyboardAnswer()
{
    QVERIFY(program_);
    early_.reset();
    late_.reset();
    QVERIFY2(program_->IsHealthy(), qPrintable(program_->Error()));
    KnowDrawnNote();
    if (QTest::currentTestFailed())
        return;
    ShowVerdictOtherThan(Verdict::Wrong);
    if (QTest::currentTestFailed())
        return;
    const auto click = program_->AnswerWith(WrongNote(), program_->ReadVerdict(), listener_, VerdictBoundMs);
    QVERIFY2(click, qPrintable("with every keyboard pulled out: " + program_->Error()));
    QCOMPARE(click->change.verdict, Verdict::Wrong);
    QVERIFY2(click->heard.IsNote(WrongNote()), qPrintable(click->Describe()));
    ExpectKeyAnswer(drawn_, Verdict::Right);
    if (QTest::currentTestFailed())
        return;

    std::unique_ptr<MidiSource> next;
    PlugInLinked(next, "after every keyboard was pulled out");
    if (QTest::currentTestFailed())
        return;
    ExpectWrongThenRight(*next);
    if (QTest::currentTestFailed())
        return;
    // Pulled out again after it answered: a click still answers.
    next.reset();
    const auto after = program_->AnswerWith(WrongNote(), program_->ReadVerdict(), listener_, VerdictBoundMs);
    QVERIFY2(after, qPrintable("after the last keyboard was pulled out: " + program_->Error()));
    QCOMPARE(after->change.verdict, Verdict::Wrong);
    QVERIFY2(after->heard.IsNote(WrongNote()), qPrintable(after->Describe()));
}

void MidiKeyboardEndToEndTest::quitterEndsTheProgramCleanly()
{
    QVERIFY(program_);
    QVERIFY2(program_->Quit(QuitBoundMs), qPrintable(program_->Error()));
    QVERIFY2(program_->EndedCleanly(), qPrintable(program_->Error()));
}

QTEST_MAIN(MidiKeyboardEndToEndTest)
#include "midi_keyboard_e2e_test.moc"
