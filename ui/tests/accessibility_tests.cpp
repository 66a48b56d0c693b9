// The window as a screen reader meets it, through Qt's own accessibility interfaces: the
// note buttons' spoken names in both notations, the unavailable controls, and the verdict
// labels as notifications announced at every answer while the focus stays put, and each
// button's key in the letter of the keyboard layout in use.
// Runs on a real X display with the accessibility bus (desktop_session.sh --x --a11y): Qt's
// offscreen platform never turns accessibility on, and while it is off no event is sent.
#include "exercise/exercise_state.h"
#include "testing/processes.h"
#include "testing/window_fixture.h"
#include "ui/accessibility.h"
#include "ui/main_window.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

using namespace brelsamo;

Q_DECLARE_METATYPE(brelsamo::Notation)

namespace {

// The accessibility events the window sent, recorded on their way to the AT-SPI bridge
// (which then gets none of them: no screen reader listens here).
struct SentEvent {
    QObject* object;
    QAccessible::Event type;
};
std::vector<SentEvent> SentEvents;

void RecordEvent(QAccessibleEvent* event) { SentEvents.push_back({event->object(), event->type()}); }

// The verdict labels that were announced, in order, by the events recorded since `from`.
QStringList AnnouncedVerdicts(std::size_t from)
{
    QStringList names;
    for (std::size_t i = from; i < SentEvents.size(); ++i) {
        if (SentEvents[i].type != QAccessible::ObjectShow)
            continue;
        QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(SentEvents[i].object);
        if (shown != nullptr && shown->role() == QAccessible::Notification)
            names << shown->text(QAccessible::Name);
    }
    return names;
}

QAccessibleInterface* Interface(QWidget* control)
{
    QAccessibleInterface* found = QAccessible::queryAccessibleInterface(control);
    Q_ASSERT(found != nullptr);
    return found;
}

constexpr int SetLayoutTimeoutMs = 10000;

// Sets the X server's keyboard layout, as a user's desktop does.
bool SetLayout(const QString& layout)
{
    QString error;
    if (brelsamo::testing::RunTool("setxkbmap", {layout}, SetLayoutTimeoutMs, &error))
        return true;
    qWarning("setxkbmap %s: %s", qPrintable(layout), qPrintable(error));
    return false;
}

const QString Right = QStringLiteral("Bonne réponse");
const QString Wrong = QStringLiteral("Mauvaise réponse");

}  // namespace

class AccessibilityTests : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ShownWindow> shown_;
    TForm1* window_ = nullptr;

    QPushButton* Button(const QString& name) { return window_->findChild<QPushButton*>(name); }

    // Draws a note and lets the note buttons be used, by the keyboard as a screen-reader
    // user does; returns the drawn note.
    NoteIndex AskANote()
    {
        QTest::keyClick(window_->Button_nouvellenote, Qt::Key_Space);
        QTest::keyClick(window_->Button_question, Qt::Key_Space);
        return shown_->Exercise.CurrentNote();
    }

private slots:
    // Accessibility is on before the window is built, as it is under a screen reader:
    // interfaces are then made and cached while the form sets its captions. The bridge turns
    // it on once it has reached the accessibility bus.
    void initTestCase()
    {
        QAccessible::installUpdateHandler(RecordEvent);
        QTRY_VERIFY(QAccessible::isActive());
    }

    void init()
    {
        shown_ = std::make_unique<ShownWindow>(nullptr, ClockTickingAtEachDraw());
        window_ = &shown_->Window;
        QVERIFY(QTest::qWaitForWindowExposed(window_));
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_));
        SentEvents.clear();
    }

    void cleanup() { shown_.reset(); }

    void spokenNameSaysTheSharpInWords_data()
    {
        QTest::addColumn<NoteIndex>("note");
        QTest::addColumn<Notation>("notation");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("spoken");

        // What a screen reader says for each note; the captions are the catalogue's.
        struct Spoken {
            const char* latin;
            const char* letter;
        };
        constexpr Spoken spokenNames[] = {
            {"mi3", "E3"},
            {"fa3", "F3"},
            {"fa dièse 3", "F dièse 3"},
            {"sol3", "G3"},
            {"sol dièse 3", "G dièse 3"},
            {"la3", "A3"},
            {"la dièse 3", "A dièse 3"},
            {"si3", "B3"},
            {"do4", "C4"},
            {"do dièse 4", "C dièse 4"},
            {"ré4", "D4"},
            {"ré dièse 4", "D dièse 4"},
            {"mi4", "E4"},
        };
        static_assert(std::size(spokenNames) == NoteCatalogue.size(), "a spoken name for every note");
        for (NoteIndex note = FirstNote; note <= LastNote; ++note) {
            const Spoken& n = spokenNames[note - FirstNote];
            for (const auto& [notation, spoken] : {std::pair{Notation::Latin, n.latin}, std::pair{Notation::AngloSaxon, n.letter}}) {
                const QString caption = QString::fromStdString(DecodeForDisplay(Caption(*FindNote(note), notation)));
                QTest::newRow(qPrintable(caption)) << note << notation << caption << QString::fromUtf8(spoken);
            }
        }
    }

    // The window opens with the Latin captions of its form; the letter ones come from the
    // menu. Either way the caption stays as designed and only the spoken name changes.
    void spokenNameSaysTheSharpInWords()
    {
        QFETCH(NoteIndex, note);
        QFETCH(Notation, notation);
        QFETCH(QString, caption);
        QFETCH(QString, spoken);

        QCOMPARE(SpokenNoteName(QString::fromStdString(DecodeForDisplay(Caption(*FindNote(note), notation)))),
                 spoken);
        const auto apply = [this](Notation column) {
            (column == Notation::Latin ? window_->Notationlatine1 : window_->Notationanglosaxonne1)->trigger();
        };
        if (notation == Notation::AngloSaxon)
            apply(notation);
        QPushButton* button = window_->NoteButton(note);
        QCOMPARE(button->text(), caption);
        QCOMPARE(Interface(button)->text(QAccessible::Name), spoken);

        // To the other notation and back: the name follows every switch.
        apply(notation == Notation::Latin ? Notation::AngloSaxon : Notation::Latin);
        QVERIFY(Interface(button)->text(QAccessible::Name) != spoken);
        apply(notation);
        QCOMPARE(button->text(), caption);
        QCOMPARE(Interface(button)->text(QAccessible::Name), spoken);
    }

    // A screen reader learns of the focused button's new name from a name-change event.
    void aNotationSwitchTellsEveryNewName()
    {
        window_->Notationanglosaxonne1->trigger();
        for (NoteIndex note = FirstNote; note <= LastNote; ++note) {
            QPushButton* button = window_->NoteButton(note);
            const bool told = std::any_of(SentEvents.cbegin(), SentEvents.cend(), [button](const SentEvent& sent) {
                return sent.object == button && sent.type == QAccessible::NameChanged;
            });
            QVERIFY2(told, qPrintable(button->objectName()));
        }
    }

    // Qt gives the focus back to the button when a menu closes without saying so; the window
    // says it, so that the screen reader leaves the menu item and speaks the button's new name.
    void closingAMenuTellsWhereTheFocusIs()
    {
        AskANote();
        window_->Button3->setFocus(Qt::TabFocusReason);
        window_->Option1->popup(window_->mapToGlobal(QPoint(0, 0)));
        QVERIFY(QTest::qWaitForWindowExposed(window_->Option1));
        const std::size_t mark = SentEvents.size();
        window_->Notationanglosaxonne1->trigger();
        window_->Option1->hide();
        const auto focusTold = [mark] {
            for (std::size_t i = mark; i < SentEvents.size(); ++i)
                if (SentEvents[i].type == QAccessible::Focus)
                    return SentEvents[i].object;
            return static_cast<QObject*>(nullptr);
        };
        QTRY_COMPARE(focusTold(), static_cast<QObject*>(window_->Button3));
        QCOMPARE(Interface(window_->Button3)->text(QAccessible::Name), "F dièse 3");
    }

    void unusableControlsAreReportedUnavailable_data()
    {
        QTest::addColumn<int>("presses");   // 0 at opening, 1 after "Nouvelle note", 2 after "Ecouter"
        QTest::addColumn<bool>("listenUnavailable");
        QTest::addColumn<bool>("notesUnavailable");
        QTest::newRow("at opening") << 0 << true << true;
        QTest::newRow("note drawn") << 1 << false << true;
        QTest::newRow("listening") << 2 << false << false;
    }

    void unusableControlsAreReportedUnavailable()
    {
        QFETCH(int, presses);
        QFETCH(bool, listenUnavailable);
        QFETCH(bool, notesUnavailable);

        if (presses >= 1)
            QTest::mouseClick(window_->Button_nouvellenote, Qt::LeftButton);
        if (presses >= 2)
            QTest::mouseClick(window_->Button_question, Qt::LeftButton);

        QCOMPARE(Interface(window_->Button_nouvellenote)->state().disabled, false);
        QCOMPARE(Interface(window_->Button_question)->state().disabled, listenUnavailable);
        QCOMPARE(Interface(window_->Button_question)->text(QAccessible::Name), "Ecouter");
        for (NoteIndex note = FirstNote; note <= LastNote; ++note) {
            QVERIFY2(Interface(window_->NoteButton(note))->state().disabled == notesUnavailable,
                     qPrintable(window_->NoteButton(note)->objectName()));
        }
    }

    void verdictsAreNotificationsNamedByTheirText_data()
    {
        QTest::addColumn<bool>("right");
        QTest::addColumn<QString>("name");
        QTest::newRow("right") << true << Right;
        QTest::newRow("wrong") << false << Wrong;
    }

    void verdictsAreNotificationsNamedByTheirText()
    {
        QFETCH(bool, right);
        QFETCH(QString, name);
        QLabel* verdict = right ? window_->RightVerdictLabel() : window_->WrongVerdictLabel();
        QAccessibleInterface* shown = Interface(verdict);
        QCOMPARE(shown->role(), QAccessible::Notification);
        QCOMPARE(shown->text(QAccessible::Name), name);
        QVERIFY(shown->state().invisible);
        QVERIFY(!shown->state().focusable);
        // The caption itself keeps its look, trailing blank included.
        QVERIFY(verdict->text().startsWith(name));
    }

    void everyAnswerIsAnnouncedWithoutMovingTheFocus_data()
    {
        QTest::addColumn<QList<bool>>("rightAnswers");
        QTest::newRow("wrong") << QList<bool>{false};
        QTest::newRow("right") << QList<bool>{true};
        QTest::newRow("wrong, wrong again") << QList<bool>{false, false};
        QTest::newRow("wrong, then right") << QList<bool>{false, true};
        QTest::newRow("right, right again") << QList<bool>{true, true};
        QTest::newRow("right, then wrong, then wrong") << QList<bool>{true, false, false};
    }

    void everyAnswerIsAnnouncedWithoutMovingTheFocus()
    {
        QFETCH(QList<bool>, rightAnswers);
        const NoteIndex asked = AskANote();
        QVERIFY(asked != NoNote);
        NoteIndex wrongNote = asked == LastNote ? FirstNote : asked + 1;

        for (const bool right : rightAnswers) {
            QPushButton* answer = window_->NoteButton(right ? asked : wrongNote);
            answer->setFocus(Qt::TabFocusReason);
            QCOMPARE(QApplication::focusWidget(), answer);
            const std::size_t mark = SentEvents.size();
            QTest::keyClick(answer, Qt::Key_Space);
            QCOMPARE(AnnouncedVerdicts(mark), QStringList{right ? Right : Wrong});
            QCOMPARE(QApplication::focusWidget(), answer);
            // The next wrong answer is another button, as a user trying notes would press.
            if (!right)
                wrongNote = wrongNote == LastNote ? FirstNote : wrongNote + 1;
            if (wrongNote == asked)
                wrongNote = wrongNote == LastNote ? FirstNote : wrongNote + 1;
        }
    }

    void eachButtonsKeyIsTheLetterItsLayoutTypes_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("letter");
        // The same places on both layouts; only the first white key types another letter.
        const char* const qwerty = "ASEDRFTGHUJIK";
        const char* const azerty = "QSEDRFTGHUJIK";
        for (const auto& [layout, letters] : {std::pair{"us", qwerty}, std::pair{"fr", azerty}}) {
            for (NoteIndex note = FirstNote; note <= LastNote; ++note)
                QTest::addRow("%s, Button%d", layout, note)
                    << layout << QString("Button%1").arg(note) << QString(QChar::fromLatin1(letters[note - FirstNote]));
            QTest::addRow("%s, Ecouter", layout) << layout << "Button_question" << "V";
            QTest::addRow("%s, Nouvelle note", layout) << layout << "Button_nouvellenote" << "N";
        }
    }

    // The press action, the first (the one screen readers read the key of), has the key as
    // its shortcut, the third part of AT-SPI's key binding; it follows a layout switch.
    void eachButtonsKeyIsTheLetterItsLayoutTypes()
    {
        QFETCH(QString, layout);
        QFETCH(QString, button);
        QFETCH(QString, letter);
        AskANote();
        QVERIFY(SetLayout(layout));
        QAccessibleActionInterface* actions = Interface(Button(button))->actionInterface();
        QVERIFY(actions != nullptr);
        QCOMPARE(actions->actionNames().value(0), QAccessibleActionInterface::pressAction());
        QCOMPARE(actions->keyBindingsForAction(QAccessibleActionInterface::pressAction()),
                 (QStringList{QString(), QString(), letter}));
        QVERIFY(SetLayout("us"));
    }

    // A greyed button cannot be pressed: it has no press action, so no key is told for it.
    void aGreyedButtonTellsNoKey()
    {
        for (QPushButton* greyed : {window_->Button_question, window_->NoteButton(FirstNote), window_->NoteButton(LastNote)}) {
            QVERIFY(!greyed->isEnabled());
            QVERIFY(!Interface(greyed)->actionInterface()->actionNames().contains(
                QAccessibleActionInterface::pressAction()));
        }
    }

    // "Nouvelle note" hides the verdict: nothing is announced, and the next verdict is.
    void aNewNoteAnnouncesNothing()
    {
        const NoteIndex asked = AskANote();
        QTest::keyClick(window_->NoteButton(asked), Qt::Key_Space);
        std::size_t mark = SentEvents.size();
        QTest::keyClick(window_->Button_nouvellenote, Qt::Key_Space);
        QCOMPARE(AnnouncedVerdicts(mark), QStringList{});
        const NoteIndex next = AskANote();
        mark = SentEvents.size();
        QTest::keyClick(window_->NoteButton(next), Qt::Key_Space);
        QCOMPARE(AnnouncedVerdicts(mark), QStringList{Right});
    }
};

QTEST_MAIN(AccessibilityTests)
#include "accessibility_tests.moc"
