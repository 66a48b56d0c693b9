// A long run of random user events through the real window, with real playback on SDL's
// disk driver, checked after every event against a small model of the screen states S0..S4:
// which controls are enabled, which verdict shows, the note buttons' captions, what playback was
// asked to play, and that no event holds the window up. The asked note is known the way a
// user knows it, from what "Ecouter" plays; verdicts are judged against that note.
//
// The seed of the event sequence is printed; BRELSAMO_SOAK_SEED=<seed> replays the same
// sequence of events. The notes themselves are drawn by the program from the clock, as always.
#include "exercise/exercise_state.h"
#include "sound/note_playback.h"
#include "testing/screen_states.h"
#include "testing/window_fixture.h"
#include "ui/main_window.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QtTest>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <vector>

using namespace brelsamo;

namespace {

constexpr int EventCount = 10'000;
constexpr const char* SeedVariable = "BRELSAMO_SOAK_SEED";
// An event that takes this long held the window up; this catches blocking (a read of a big
// file: seconds), not slowness, with room for a sanitizer build on a busy machine.
constexpr qint64 BlockingBoundMs = 3000;
// Any this many consecutive draws are different notes.
constexpr std::size_t DistinctDrawRun = RecentNoteCount + 1;
// How many of the last events a failure report lists.
constexpr std::size_t ReportedEventCount = 12;

// What a random user does: one of the 15 buttons, enabled or not, or a notation item.
enum class Kind { NouvelleNote, Ecouter, NoteButton, NotationLatine, NotationAngloSaxonne };

// How often each kind comes up, in parts of the whole: enough draws to test the draw, and
// mostly answers, as in a real exercise.
constexpr std::array<int, 5> KindWeights = {15, 15, 55, 8, 7};

struct Event {
    Kind kind;
    NoteIndex note = NoNote;  // the note button clicked, for Kind::NoteButton
};

// What the user can know and expect: the screen state, the notation shown, the asked note
// as heard on "Ecouter" (NoNote until heard), and the notes drawn so far.
struct Model {
    ScreenState screen = ScreenState::S0;
    Notation notation = Notation::Latin;
    NoteIndex heard = NoNote;
    NoteIndex drawn = NoNote;
    std::deque<NoteIndex> lastDraws;  // the last DistinctDrawRun draws, newest last
};

QString Describe(const Event& event)
{
    switch (event.kind) {
    case Kind::NouvelleNote: return QStringLiteral("Nouvelle note");
    case Kind::Ecouter: return QStringLiteral("Ecouter");
    case Kind::NoteButton: return QStringLiteral("Button%1").arg(event.note);
    case Kind::NotationLatine: return QStringLiteral("Notation latine");
    case Kind::NotationAngloSaxonne: return QStringLiteral("Notation anglo-saxonne");
    }
    return {};
}

std::uint32_t ChooseSeed()
{
    bool ok = false;
    const std::uint32_t given = qEnvironmentVariable(SeedVariable).toUInt(&ok);
    return ok ? given : std::random_device{}();
}

}  // namespace

class SoakTests : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<NotePlayback> sdlPlayer_;
    std::unique_ptr<ShownWindow> shown_;
    TForm1* window_ = nullptr;
    std::array<QPushButton*, LastNote> noteButtons_{};
    std::array<QString, LastNote> latinCaptions_;
    std::array<QString, LastNote> letterCaptions_;

    // Performs the event on the real widgets, as a user would.
    void Perform(const Event& event)
    {
        switch (event.kind) {
        case Kind::NouvelleNote: QTest::mouseClick(window_->Button_nouvellenote, Qt::LeftButton); break;
        case Kind::Ecouter: QTest::mouseClick(window_->Button_question, Qt::LeftButton); break;
        case Kind::NoteButton:
            QTest::mouseClick(noteButtons_[static_cast<std::size_t>(event.note - FirstNote)], Qt::LeftButton);
            break;
        case Kind::NotationLatine: window_->Notationlatine1->trigger(); break;
        case Kind::NotationAngloSaxonne: window_->Notationanglosaxonne1->trigger(); break;
        }
    }

    // Moves the model by the event and checks what playback was asked for; returns what
    // contradicts the model, or nothing.
    QString Advance(Model& model, const Event& event, const std::vector<NoteIndex>& requested)
    {
        std::vector<NoteIndex> expected;
        switch (event.kind) {
        case Kind::NouvelleNote: {
            // Only the draw is known here, not yet the note the user will hear.
            model.drawn = shown_->Exercise.CurrentNote();
            model.heard = NoNote;
            model.screen = After(model.screen, UserEvent::NouvelleNote).to;
            if (model.drawn < FirstNote || model.drawn > LastNote)
                return QStringLiteral("drew %1, not a note").arg(model.drawn);
            if (std::find(model.lastDraws.begin(), model.lastDraws.end(), model.drawn) != model.lastDraws.end())
                return QStringLiteral("drew %1, one of the last five").arg(model.drawn);
            model.lastDraws.push_back(model.drawn);
            if (model.lastDraws.size() == DistinctDrawRun)
                model.lastDraws.pop_front();
            break;
        }
        case Kind::Ecouter: {
            const Step step = After(model.screen, UserEvent::Ecouter);
            if (step.played == Played::Nothing)
                break;
            // The user hears the asked note: from now on the model knows it.
            if (requested.size() != 1)
                return QStringLiteral("\"Ecouter\" asked for %1 notes").arg(requested.size());
            model.heard = requested.front();
            if (model.heard != model.drawn)
                return QStringLiteral("\"Ecouter\" played %1, the draw was %2").arg(model.heard).arg(model.drawn);
            expected = {model.heard};
            model.screen = step.to;
            break;
        }
        case Kind::NoteButton: {
            const Step step =
                After(model.screen, event.note == model.heard ? UserEvent::RightAnswer : UserEvent::WrongAnswer);
            if (step.played == Played::ClickedNote)
                expected = {event.note};
            model.screen = step.to;
            break;
        }
        case Kind::NotationLatine: model.notation = Notation::Latin; break;
        case Kind::NotationAngloSaxonne: model.notation = Notation::AngloSaxon; break;
        }
        if (requested != expected) {
            QStringList asked;
            for (NoteIndex note : requested)
                asked << QString::number(note);
            return QStringLiteral("playback was asked for [%1]").arg(asked.join(QStringLiteral(", ")));
        }
        return {};
    }

    // The whole screen against the model; empty when they agree.
    QString Mismatch(const Model& model) const
    {
        QStringList wrong;
        if (!window_->isVisible())
            wrong << QStringLiteral("the window is gone");
        wrong << ControlsMismatch(*window_, model.screen);
        const auto& captions = model.notation == Notation::Latin ? latinCaptions_ : letterCaptions_;
        for (std::size_t i = 0; i < noteButtons_.size(); ++i) {
            QPushButton* button = noteButtons_[i];
            if (button->text() != captions[i])
                wrong << QStringLiteral("%1 reads \"%2\"").arg(button->objectName(), button->text());
        }
        for (QAction* item : {window_->Notationlatine1, window_->Notationanglosaxonne1}) {
            if (!item->isEnabled() || item->isChecked())
                wrong << QStringLiteral("%1 greyed or checked").arg(item->objectName());
        }
        return wrong.join(QStringLiteral("; "));
    }

private slots:
    void initTestCase()
    {
        // Every recording lies in the working directory: no alert is due.
        NotePlayback::Options options;
        options.outputs = SoundOutputs::SdlOnly;
        sdlPlayer_ = std::make_unique<NotePlayback>(options);
        shown_ = std::make_unique<ShownWindow>(sdlPlayer_.get());
        window_ = &shown_->Window;
        QVERIFY(QTest::qWaitForWindowExposed(window_));
        for (NoteIndex note = FirstNote; note <= LastNote; ++note) {
            const auto i = static_cast<std::size_t>(note - FirstNote);
            noteButtons_[i] = window_->NoteButton(note);
            QVERIFY(noteButtons_[i] != nullptr);
            const NoteRow& row = *FindNote(note);
            latinCaptions_[i] = QString::fromStdString(DecodeForDisplay(Caption(row, Notation::Latin)));
            letterCaptions_[i] = QString::fromStdString(DecodeForDisplay(Caption(row, Notation::AngloSaxon)));
        }
    }

    void cleanupTestCase()
    {
        shown_.reset();
        sdlPlayer_.reset();
    }

    void randomUserEventsKeepTheScreenTrueToTheModel()
    {
        const std::uint32_t seed = ChooseSeed();
        qInfo("seed %u (replay the same events with %s=%u)", seed, SeedVariable, seed);
        std::mt19937 random(seed);
        std::discrete_distribution<int> pickKind(KindWeights.begin(), KindWeights.end());
        std::uniform_int_distribution<NoteIndex> pickNote(FirstNote, LastNote);

        Model model;
        std::vector<NoteIndex>& requested = shown_->Player.Requested;
        std::deque<QString> recent;
        int draws = 0, answers = 0, rightAnswers = 0;
        qint64 slowestMs = 0;
        QVERIFY2(Mismatch(model).isEmpty(), qPrintable(Mismatch(model)));

        for (int n = 1; n <= EventCount; ++n) {
            const Event event{static_cast<Kind>(pickKind(random)), pickNote(random)};
            recent.push_back(Describe(event));
            if (recent.size() > ReportedEventCount)
                recent.pop_front();

            requested.clear();
            QElapsedTimer clock;
            clock.start();
            Perform(event);
            QCoreApplication::processEvents();
            const qint64 tookMs = clock.elapsed();
            slowestMs = std::max(slowestMs, tookMs);

            const bool answered = event.kind == Kind::NoteButton && ControlsOf(model.screen).noteButtons;
            QString problem = Advance(model, event, requested);
            if (problem.isEmpty())
                problem = Mismatch(model);
            if (problem.isEmpty() && tookMs > BlockingBoundMs)
                problem = QStringLiteral("the event held the window for %1 ms").arg(tookMs);
            if (!problem.isEmpty()) {
                QStringList lastDraws;
                for (NoteIndex note : model.lastDraws)
                    lastDraws << QString::number(note);
                QFAIL(qPrintable(QStringLiteral("event %1 of seed %2 (%3): %4\n  last events: %5\n  last draws: %6")
                                     .arg(n)
                                     .arg(seed)
                                     .arg(Describe(event), problem, QStringList(recent.begin(), recent.end()).join(", "),
                                          lastDraws.join(", "))));
            }
            draws += event.kind == Kind::NouvelleNote;
            answers += answered;
            rightAnswers += answered && model.screen == ScreenState::S3;
        }
        qInfo("%d events: %d draws, %d answers (%d right); slowest event %lld ms", EventCount, draws, answers,
              rightAnswers, static_cast<long long>(slowestMs));
    }
};

QTEST_MAIN(SoakTests)
#include "soak_tests.moc"
