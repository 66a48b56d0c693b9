// The menu bar with the keyboard alone: F10 or a lone Alt enters it with "Menu" highlighted,
// Qt's own navigation takes over, and each way out gives the focus back where it was,
// leaving the exercise as it stood.
#include "testing/window_fixture.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStyle>
#include <QtTest>

#include <memory>

using namespace brelsamo;

namespace {

// A lone Alt: pressed and released with nothing else. QKeySequence has no name for it.
const QString LoneAlt = QStringLiteral("Alt");

// Presses and releases each key, in xdotool's spirit: "F10", "Down", "Return", "Alt". The
// keys go where a user's would: to the open list, else to the focused control.
void PressKeys(const QStringList& keys)
{
    for (const QString& key : keys) {
        if (key == LoneAlt) {
            QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Alt, Qt::AltModifier);
        } else {
            const QKeySequence sequence = QKeySequence::fromString(key);
            QVERIFY2(sequence.count() == 1, qPrintable("not a key: " + key));
            QTest::keyClick(static_cast<QWidget*>(nullptr), sequence[0].key(), sequence[0].keyboardModifiers());
        }
    }
}

QString TextOf(const QAction* action) { return action != nullptr ? action->text() : QString(); }

}  // namespace

class MenuKeysTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ShownWindow> shown_;
    TForm1* window_ = nullptr;

private slots:
    // A note drawn and listened to, all buttons usable, the focus on a note button: so that
    // a focus sent back to the window's first control, a drawn or played note, or a verdict
    // would all show.
    void init()
    {
        shown_ = std::make_unique<ShownWindow>();
        window_ = &shown_->Window;
        QVERIFY(QTest::qWaitForWindowExposed(window_));
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_));
        window_->Button_nouvellenote->click();
        window_->Button_question->click();
        window_->Button5->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), window_->Button5);
    }

    void cleanup()
    {
        // A list a failed row left open would take the next row's keys.
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        shown_.reset();
    }

    void keysLeaveTheMenuBarWhereQtTakesThem_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("highlightedTitle");   // in the menu bar; empty when none
        QTest::addColumn<QString>("openList");           // the open drop-down list's title
        QTest::addColumn<QString>("highlightedItem");    // in the open list
        // The focused control's name; none while a list is open: the list takes the keys.
        QTest::addColumn<QString>("focused");
        QTest::addColumn<QString>("firstCaption");       // Button1's caption: the notation

        const QString bar = QStringLiteral("MainMenu1");
        const QString note = QStringLiteral("Button5");
        const QString latin = QStringLiteral("mi3");
        const QString letter = QStringLiteral("E3");
        const QString quitter = QStringLiteral("Quitter");
        const QString latine = QStringLiteral("Notation latine");
        const QString anglo = QStringLiteral("Notation anglo-saxonne");

        QTest::newRow("F10 highlights Menu") << QStringList{"F10"} << "Menu" << "" << "" << bar << latin;
        QTest::newRow("lone Alt highlights Menu") << QStringList{LoneAlt} << "Menu" << "" << "" << bar << latin;
        QTest::newRow("F10 twice leaves") << QStringList{"F10", "F10"} << "" << "" << "" << note << latin;
        QTest::newRow("Alt twice leaves") << QStringList{LoneAlt, LoneAlt} << "" << "" << "" << note << latin;
        QTest::newRow("F10 then Alt leaves") << QStringList{"F10", LoneAlt} << "" << "" << "" << note << latin;
        QTest::newRow("Alt then F10 leaves") << QStringList{LoneAlt, "F10"} << "" << "" << "" << note << latin;
        QTest::newRow("Right reaches Option") << QStringList{"F10", "Right"} << "Option" << "" << "" << bar << latin;
        QTest::newRow("Left comes back to Menu")
            << QStringList{"F10", "Right", "Left"} << "Menu" << "" << "" << bar << latin;
        QTest::newRow("Down opens Menu on Quitter") << QStringList{"F10", "Down"} << "Menu" << "Menu" << quitter
                                                    << "" << latin;
        QTest::newRow("Return opens Option on its first item")
            << QStringList{"F10", "Right", "Return"} << "Option" << "Option" << latine << "" << latin;
        QTest::newRow("Down moves within the list")
            << QStringList{"F10", "Right", "Down", "Down"} << "Option" << "Option" << anglo << "" << latin;
        QTest::newRow("Up moves back within the list")
            << QStringList{"F10", "Right", "Down", "Down", "Up"} << "Option" << "Option" << latine << "" << latin;
        QTest::newRow("Escape on the bar leaves") << QStringList{"F10", "Escape"} << "" << "" << "" << note << latin;
        QTest::newRow("Escape in a list closes only the list")
            << QStringList{"F10", "Right", "Down", "Escape"} << "Option" << "" << "" << bar << latin;
        QTest::newRow("Escape twice from a list leaves")
            << QStringList{"F10", "Right", "Down", "Escape", "Escape"} << "" << "" << "" << note << latin;
        QTest::newRow("F10 in an open list leaves") << QStringList{"F10", "Down", "F10"} << "" << "" << "" << note
                                                    << latin;
        QTest::newRow("Alt in an open list leaves") << QStringList{"F10", "Down", LoneAlt} << "" << "" << "" << note
                                                    << latin;
        QTest::newRow("Return chooses letter notation")
            << QStringList{"F10", "Right", "Down", "Down", "Return"} << "" << "" << "" << note << letter;
        QTest::newRow("and then Latin notation again")
            << QStringList{"F10", "Right", "Down", "Down", "Return", "F10", "Right", "Down", "Return"} << "" << ""
            << "" << note << latin;
    }

    void keysLeaveTheMenuBarWhereQtTakesThem()
    {
        QFETCH(QStringList, keys);
        QFETCH(QString, highlightedTitle);
        QFETCH(QString, openList);
        QFETCH(QString, highlightedItem);
        QFETCH(QString, focused);
        QFETCH(QString, firstCaption);

        const NoteIndex drawn = shown_->Exercise.CurrentNote();
        const auto played = shown_->Player.Requested;

        PressKeys(keys);

        auto* list = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QCOMPARE(TextOf(window_->MainMenu1->activeAction()), highlightedTitle);
        QCOMPARE(list != nullptr ? list->title() : QString(), openList);
        QCOMPARE(list != nullptr ? TextOf(list->activeAction()) : QString(), highlightedItem);
        if (list == nullptr) {
            QVERIFY(QApplication::focusWidget() != nullptr);
            QCOMPARE(QApplication::focusWidget()->objectName(), focused);
        }
        QCOMPARE(window_->Button1->text(), firstCaption);
        // The exercise stands as it was: the same note, nothing played, no verdict, every
        // button usable.
        QCOMPARE(shown_->Exercise.CurrentNote(), drawn);
        QCOMPARE(shown_->Player.Requested, played);
        QVERIFY(!window_->RightVerdictLabel()->isVisible() && !window_->WrongVerdictLabel()->isVisible());
        QVERIFY(window_->Button13->isEnabled() && window_->Button_question->isEnabled());
    }

    void quitterChosenWithKeysClosesTheWindow()
    {
        PressKeys({"F10", "Down", "Return"});
        QVERIFY(!window_->isVisible());
        QVERIFY(shown_->Player.Requested.size() == 1);
    }

    // Under a style that turns the menu bar's keyboard mode off, F10 and a lone Alt still
    // enter it, and Down opens "Menu" on "Quitter".
    void theKeysReachTheMenuBarUnderAStyleThatTurnsItOff_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("F10") << QStringLiteral("F10");
        QTest::newRow("a lone Alt") << LoneAlt;
    }

    void theKeysReachTheMenuBarUnderAStyleThatTurnsItOff()
    {
        QFETCH(QString, key);
        const QString ownStyle = QApplication::style()->name();
        // As KDE's Breeze does.
        QApplication::setStyle(new MenuBarKeysStyle(ownStyle, false));
        const auto restore = qScopeGuard([&] { QApplication::setStyle(ownStyle); });
        cleanup();
        init();
        PressKeys({key});
        QCOMPARE(TextOf(window_->MainMenu1->activeAction()), QStringLiteral("Menu"));
        PressKeys({"Down"});
        auto* list = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(list != nullptr);
        QCOMPARE(list->title(), QStringLiteral("Menu"));
        QCOMPARE(TextOf(list->activeAction()), QStringLiteral("Quitter"));
    }

    // F10 reaches the menu bar from wherever the focus is in the window, and gives it back.
    void f10ReachesTheMenuBarFromEveryControl()
    {
        const QList<QPushButton*> controls = window_->findChildren<QPushButton*>();
        QVERIFY(!controls.isEmpty());
        for (QPushButton* control : controls) {
            control->setFocus(Qt::TabFocusReason);
            PressKeys({"F10"});
            QCOMPARE(TextOf(window_->MainMenu1->activeAction()), QStringLiteral("Menu"));
            PressKeys({"F10"});
            QCOMPARE(QApplication::focusWidget(), control);
        }
    }
};

QTEST_MAIN(MenuKeysTest)
#include "menu_keys_tests.moc"
