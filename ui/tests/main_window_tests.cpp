// The window as laid out: every control's place, size, caption, font and initial state,
// the tab order, the menu, the colours, and that every caption fits its control.
#include "testing/screen_probe.h"
#include "testing/window_fixture.h"
#include "testing/window_form.h"
#include "ui/main_window.h"
#include "ui/window_settings.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QMap>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QtTest>

#include <memory>

using namespace brelsamo;

// Builds the real window anew for each test row and compares what Qt laid out and painted with the
// design. Designed places and sizes come from the form through the testing helpers, while
// captions, colours and the tab order are written out here. The functions ending in _data supply
// rows to the test of the same name, and init() and cleanup() bracket every row, so a test may
// enable buttons, resize or show a verdict without touching the next. Painted results are judged
// from grabbed pixels through Grab, Background and InkBox, the rest from widget properties.
Q_DECLARE_METATYPE(brelsamo::Notation)

namespace {

using testing::DesignedGeometry;
using testing::DesignedOuterGeometry;

// The title is compared exactly, so this count of spaces between the name and the "v" must match
// the window's to the blank.
constexpr int CaptionBlanks = 14;
// The window's colours under Qt's own light palette, which these tests run with: the
// blue-grey client area and the pure green and red verdicts, with black text.
constexpr QRgb ClientColour = qRgb(191, 205, 219);
// Compared with grabbed pixels by equality, without tolerance; qRgb gives full alpha, as an opaque
// pixel has.
constexpr QRgb RightColour = qRgb(0, 255, 0);
constexpr QRgb WrongColour = qRgb(255, 0, 0);
// Serves both as the family the controls must resolve to and as the family the shipped font files
// must declare.
const QString WindowFont = QStringLiteral("Liberation Sans");

// Begins with the control reached by the first Tab from "Nouvelle note", so that button comes
// last. The length is also used as the expected number of push buttons, so a new button has to be
// listed here.
QStringList TabOrder()
{
    return {"Button1", "Button2", "Button3", "Button_question", "Button4", "Button5",
            "Button6", "Button7", "Button8", "Button9", "Button10", "Button11",
            "Button12", "Button13", "Button_nouvellenote"};
}

// The colour most pixels of the image have: the background behind any text.
QRgb Background(const QImage& image) { return testing::MostCommonColour(image, image.rect()); }

// The box around every pixel that differs from the background.
QRect InkBox(const QImage& image, QRgb background)
{
    // Starts as a null rectangle, which a union ignores, so an image of plain background returns a
    // null box. Pixels at (3, 2) and (7, 5) give a box at (3, 2) of 5 x 4.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != background)
                box |= QRect(x, y, 1, 1);
    return box;
}

// The control must be a QPushButton or a QLabel: the second cast is used without a null check.
QString Text(QWidget* control)
{
    if (auto* button = qobject_cast<QPushButton*>(control))
        return button->text();
    return qobject_cast<QLabel*>(control)->text();
}

}  // namespace

class MainWindowTests : public QObject {
    Q_OBJECT

private:
    // Owns the window that window_ points into, so window_ is valid only from init() to cleanup().
    std::unique_ptr<ShownWindow> shown_;
    TForm1* window_ = nullptr;

    QWidget* Control(const QString& name) { return window_->findChild<QWidget*>(name); }
    QImage Grab(QWidget* control)
    {
        // Grabs from the window rather than the control, so a hidden control leaves what lies
        // behind it and a transparent one shows its parent's colour.
        return window_->grab(QRect(control->mapTo(window_, QPoint(0, 0)), control->size())).toImage();
    }

private slots:
    void init()
    {
        // QtTest calls init() before each data row too, not just once per test function.
        shown_ = std::make_unique<ShownWindow>();
        window_ = &shown_->Window;
        // Geometry, frame and painting are settled only once the platform has exposed the window;
        // a failure here makes QtTest skip the test body.
        QVERIFY(QTest::qWaitForWindowExposed(window_));
    }

    void cleanup() { shown_.reset(); }

    void controlsMatchTheirDesign_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<bool>("italic");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("shown");

        // The place and size of each are the form's; the note buttons' captions the catalogue's.
        auto row = [](const QString& name, const QString& caption, int pixelSize, bool italic, bool enabled,
                      bool shown) {
            // The values must be streamed in the order and with the exact types of the columns
            // above, or QtTest aborts.
            QTest::newRow(qPrintable(name)) << name << DesignedGeometry(name) << caption << pixelSize << italic
                                            << enabled << shown;
        };
        row("Button_nouvellenote", "Nouvelle note", 16, false, true, true);
        row("Button_question", "Ecouter", 16, false, false, true);
        // Ties each button's number to its note index. At start the note buttons are greyed and
        // carry the Latin names.
        for (NoteIndex note = FirstNote; note <= LastNote; ++note)
            row(QStringLiteral("Button%1").arg(note),
                QString::fromStdString(DecodeForDisplay(Caption(*FindNote(note), Notation::Latin))), 15, false, false,
                true);
        // The trailing blank belongs to the caption and is compared; both verdict labels exist
        // from the start but stay hidden.
        row("Label4", QStringLiteral("Bonne réponse "), 16, false, true, false);
        row("Label5", QStringLiteral("Mauvaise réponse"), 16, false, true, false);
        // Sizes itself to its text: only its place is designed.
        QTest::newRow("Label2") << QStringLiteral("Label2") << QRect(DesignedGeometry("Label2").topLeft(), QSize(0, 0))
                                << QString::fromUtf8(AuthorAddress) << 13 << true << true << true;
    }

    void controlsMatchTheirDesign()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, caption);
        QFETCH(int, pixelSize);
        QFETCH(bool, italic);
        QFETCH(bool, enabled);
        QFETCH(bool, shown);

        QWidget* control = Control(name);
        QVERIFY(control != nullptr);
        // Label2's row carries a 0 x 0 size on purpose, which makes its rectangle null; for
        // another control a null rectangle means there is no design to compare with.
        QVERIFY2(!geometry.isNull() || name == u"Label2", "the form gives no geometry");
        if (geometry.isEmpty()) {
            QCOMPARE(control->pos(), geometry.topLeft());
            // A label that sizes itself has no designed size, so it must have exactly the size its
            // text and font ask for.
            QCOMPARE(control->size(), control->sizeHint());
        } else {
            QCOMPARE(control->geometry(), geometry);
        }
        // Client coordinates start just below the menu bar.
        const int menuBottom = window_->MainMenu1->geometry().bottom() + 1;
        // QRect::bottom() is the last row inside, hence the added 1. A menu bar 22 pixels high at
        // the top has its bottom at 21, so a control designed at (10, 5) must appear at (10, 27).
        // A margin around the client area would show up here.
        QCOMPARE(control->mapTo(window_, QPoint(0, 0)), geometry.topLeft() + QPoint(0, menuBottom));

        QCOMPARE(Text(control), caption);
        QCOMPARE(control->font().pixelSize(), pixelSize);
        QCOMPARE(control->font().weight(), QFont::Bold);
        QCOMPARE(control->font().italic(), italic);
        // font() only repeats what was asked for; QFontInfo tells which font was really found, so
        // a silent substitution fails here and on the next line.
        QCOMPARE(QFontInfo(control->font()).family(), WindowFont);
        QCOMPARE(QFontInfo(control->font()).pixelSize(), pixelSize);
        QCOMPARE(control->isEnabled(), enabled);
        // Asks whether the control would be visible with the window shown, so it tests the
        // control's own hidden flag and those of its parents.
        QCOMPARE(control->isVisibleTo(window_), shown);
        QVERIFY(control->toolTip().isEmpty() && control->statusTip().isEmpty() && control->whatsThis().isEmpty());
    }

    void windowHasItsCaptionPlaceAndSize()
    {
        // The "v" and the version macro are joined as adjacent literals, so the macro has to
        // expand to a string literal.
        QCOMPARE(window_->windowTitle(), "Brelsamo" + QString(CaptionBlanks, u' ') + "v" BRELSAMO_RELEASE_VERSION);
        // Qt's offscreen platform puts a frame around the window: the frame, caption bar
        // and menu bar together take the designed outer size.
        const QRect designed = DesignedOuterGeometry();
        QVERIFY(!designed.isEmpty());
        // The platform may apply the frame and position after the window is exposed, so the
        // comparison is retried until it holds or times out.
        QTRY_COMPARE(window_->frameGeometry(), designed);
        const QMargins frame = window_->windowHandle()->frameMargins();
        // With no frame the outer and inner sizes would be equal, and the next comparison would
        // say nothing about the frame.
        QVERIFY(!frame.isNull());
        // size() leaves the frame out: an outer 705 x 203 with margins of 2 on every side would
        // leave 701 x 199.
        QCOMPARE(window_->size(), designed.size().shrunkBy(frame));
        QVERIFY(window_->MainMenu1->isVisible());
        // A native menu bar would be drawn outside the window and take none of its height.
        QVERIFY(!window_->MainMenu1->isNativeMenuBar());
    }

    // The window, frame included, keeps its designed size and lies within the available
    // area of its screen, as near to its designed place as that allows. Run both on a
    // 1280 x 1024 screen, where the designed place fits, and on an 800 x 600 one, where
    // the window has to move left.
    void windowStaysOnTheScreenAtItsSize()
    {
        const QRect available = window_->screen()->availableGeometry();
        const QRect designed = DesignedOuterGeometry();
        QVERIFY(!designed.isEmpty());
        // The expected place is worked out from the screen in use, so one test serves several
        // screen sizes; the rows of placeWithinMovesJustEnoughToFit check PlaceWithin itself
        // against fixed numbers.
        const QPoint place = PlaceWithin(available, designed.topLeft(), designed.size());
        QTRY_COMPARE(window_->frameGeometry(), QRect(place, designed.size()));
        QVERIFY(available.contains(window_->frameGeometry()));
    }

    void placeWithinMovesJustEnoughToFit_data()
    {
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QPoint>("wanted");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("place");

        const QSize window(705, 203);
        const QPoint designed(367, 383);
        QTest::newRow("fits where designed") << QRect(0, 0, 1280, 1024) << designed << window << designed;
        // 367 + 705 = 1072 and 383 + 203 = 586, so the window touches both far edges and still
        // must not move.
        QTest::newRow("fits exactly") << QRect(0, 0, 1072, 586) << designed << window << designed;
        // 800 - 705 = 95 moves it left, while 383 + 203 = 586 still fits in 600, so the height
        // stays.
        QTest::newRow("right edge off") << QRect(0, 0, 800, 600) << designed << window << QPoint(95, 383);
        QTest::newRow("bottom edge off") << QRect(0, 0, 1280, 500) << designed << window << QPoint(367, 297);
        QTest::newRow("both edges off") << QRect(0, 0, 800, 500) << designed << window << QPoint(95, 297);
        // 640 - 705 is negative, so the left edge wins and x is 0; the height fits, at 512 - 203 =
        // 309.
        QTest::newRow("wider than the area") << QRect(0, 0, 640, 512) << designed << window << QPoint(0, 309);
        QTest::newRow("larger than the area") << QRect(0, 0, 600, 180) << designed << window << QPoint(0, 0);
        // The area ends at x = 900, so x becomes 900 - 705 = 195; it ends at y = 650, so 383
        // stays.
        QTest::newRow("area shifted by a panel") << QRect(100, 50, 800, 600) << designed << window << QPoint(195, 383);
        QTest::newRow("wanted left of and above the area")
            << QRect(400, 400, 1280, 1024) << designed << window << QPoint(400, 400);
        // Aligning the far edges would give 700 - 705 = -5 and 230 - 203 = 27, both before the
        // area's start, so the window falls back to its corner (100, 50).
        QTest::newRow("larger than a shifted area") << QRect(100, 50, 600, 180) << designed << window << QPoint(100, 50);
    }

    void placeWithinMovesJustEnoughToFit()
    {
        QFETCH(QRect, area);
        QFETCH(QPoint, wanted);
        QFETCH(QSize, size);
        QFETCH(QPoint, place);
        QCOMPARE(PlaceWithin(area, wanted, size), place);
    }

    void resizingMovesNoControl_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("horizontalBar");
        QTest::addColumn<bool>("verticalBar");
        // resize() sets the size without the frame, so giving it the outer size leaves a little
        // more room than designed.
        QTest::newRow("designed size") << DesignedOuterGeometry().size() << false << false;
        QTest::newRow("larger") << QSize(1000, 400) << false << false;
        // One bar alone is expected here and in the next row: the space that bar takes must not
        // force the other one to appear.
        QTest::newRow("narrower") << QSize(600, 203) << true << false;
        QTest::newRow("lower") << QSize(705, 120) << false << true;
        QTest::newRow("smaller") << QSize(300, 100) << true << true;
    }

    void resizingMovesNoControl()
    {
        QFETCH(QSize, size);
        QFETCH(bool, horizontalBar);
        QFETCH(bool, verticalBar);

        QMap<QString, QRect> designed;
        const auto controls = window_->ClientContents->findChildren<QWidget*>();
        // Guards against an almost empty list, with which the loops below would pass without
        // checking much: 15 buttons and 3 labels.
        QVERIFY(controls.size() >= TabOrder().size() + 3);
        for (QWidget* control : controls)
            designed[control->objectName()] = control->geometry();

        window_->resize(size);
        QTRY_COMPARE(window_->size(), size);
        // Lets pending layout events run, so the scroll bars have been shown or hidden before they
        // are read.
        QCoreApplication::processEvents();

        // Geometry is relative to the parent, so scrolling the contents as a whole does not count
        // as moving a control.
        for (QWidget* control : controls)
            QCOMPARE(control->geometry(), designed[control->objectName()]);
        QCOMPARE(window_->ClientArea->horizontalScrollBar()->isVisible(), horizontalBar);
        QCOMPARE(window_->ClientArea->verticalScrollBar()->isVisible(), verticalBar);
    }

    void focusStartsOnNouvelleNoteAndTabFollowsTheDesign()
    {
        window_->activateWindow();
        // focusWidget() is null while the application has no active window, so activation has to
        // come first.
        QVERIFY(QTest::qWaitForWindowActive(window_));
        QCOMPARE(QApplication::focusWidget(), window_->Button_nouvellenote);

        // The only enabled button keeps the focus.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), window_->Button_nouvellenote);

        // Tab skips disabled buttons, so all must be enabled before the full circle can be walked.
        window_->Button_question->setEnabled(true);
        window_->SetNoteButtonsEnabled(true);
        QStringList visited;
        // Starting on "Nouvelle note", the first Tab wraps round to Button1 and the fifteenth
        // returns to the start.
        for (int i = 0; i < TabOrder().size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(visited, TabOrder());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), window_->Button13);
    }

    void noButtonIsDefault()
    {
        const auto buttons = window_->findChildren<QPushButton*>();
        // Fails when the window gains or loses a push button that TabOrder() does not reflect.
        QCOMPARE(buttons.size(), TabOrder().size());
        for (QPushButton* button : buttons) {
            QVERIFY2(!button->isDefault() && !button->autoDefault(), qPrintable(button->objectName()));
            QVERIFY(!button->isFlat());
        }
    }

    void menuHasItsItemsWithoutShortcutsOrHints()
    {
        QMenuBar* bar = window_->MainMenu1;
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments. List equality checks the order as well as the items.
        QCOMPARE(bar->actions(), (QList<QAction*>{window_->Menu1->menuAction(), window_->Option1->menuAction()}));
        QCOMPARE(window_->Menu1->title(), "Menu");
        QCOMPARE(window_->Option1->title(), "Option");
        QCOMPARE(window_->Menu1->actions(), QList<QAction*>{window_->Quitter1});
        QCOMPARE(window_->Option1->actions(),
                 (QList<QAction*>{window_->Notationlatine1, window_->Notationanglosaxonne1}));
        QCOMPARE(window_->Quitter1->text(), "Quitter");
        QCOMPARE(window_->Notationlatine1->text(), "Notation latine");
        QCOMPARE(window_->Notationanglosaxonne1->text(), "Notation anglo-saxonne");

        const QList<QAction*> items{window_->Menu1->menuAction(), window_->Option1->menuAction(),
                                    window_->Quitter1, window_->Notationlatine1, window_->Notationanglosaxonne1};
        for (QAction* item : items) {
            // Names the failing item in each message; held in a variable because the checks read
            // its characters.
            const QByteArray what = item->text().toUtf8();
            // An '&' would turn the next letter into an underlined accelerator.
            QVERIFY2(!item->text().contains(u'&'), what);
            QVERIFY2(QKeySequence::mnemonic(item->text()).isEmpty(), what);
            QVERIFY2(item->shortcuts().isEmpty(), what);
            QVERIFY2(!item->isCheckable() && !item->isSeparator() && item->icon().isNull(), what);
            QVERIFY2(item->statusTip().isEmpty() && item->whatsThis().isEmpty(), what);
            QVERIFY2(item->isEnabled(), what);
        }
    }

    void everyCaptionFitsItsControl_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<Notation>("notation");
        const std::pair<Notation, const char*> notations[] = {{Notation::Latin, "latine"},
                                                             {Notation::AngloSaxon, "anglo-saxonne"}};
        // Note buttons get a row per notation, as their captions change with it; the remaining
        // controls get a single row.
        for (const auto& [notation, notationName] : notations)
            for (NoteIndex note = FirstNote; note <= LastNote; ++note)
                QTest::addRow("Button%d %s", note, notationName) << QStringLiteral("Button%1").arg(note) << notation;
        for (const char* name : {"Button_nouvellenote", "Button_question", "Label4", "Label5", "Label2"})
            QTest::newRow(name) << QString::fromLatin1(name) << Notation::Latin;
    }

    void everyCaptionFitsItsControl()
    {
        QFETCH(QString, name);
        QFETCH(Notation, notation);

        // Must come before the text is read, since it sets the captions to be measured.
        window_->ApplyNotation(notation);
        QWidget* control = Control(name);
        QVERIFY(control != nullptr);
        const QString text = Text(control);
        QVERIFY(!text.isEmpty());
        const QRect area = testing::CaptionArea(control);
        const QFontMetrics metrics(control->font());
        // The advance is how far the pen moves and counts blanks; the ink box is what is painted
        // and can overhang it, as slanted letters do. Either may be the wider, so both are
        // checked.
        const int advance = metrics.horizontalAdvance(text);
        const QRect ink = metrics.boundingRect(text);
        // Built before the checks, so whichever one fails reports all the measurements.
        const QByteArray measured = QStringLiteral("\"%1\": advance %2, ink %3, height %4 in %5 x %6")
                                        .arg(text).arg(advance).arg(ink.width()).arg(metrics.height())
                                        .arg(area.width()).arg(area.height()).toUtf8();
        QVERIFY2(advance <= area.width(), measured);
        QVERIFY2(ink.width() <= area.width(), measured);
        QVERIFY2(metrics.height() <= area.height(), measured);
    }

    void verdictLabelsAreOpaqueGreenAndRedCentredAtTop_data()
    {
        QTest::addColumn<bool>("right");
        QTest::addColumn<QRgb>("colour");
        QTest::newRow("right") << true << RightColour;
        QTest::newRow("wrong") << false << WrongColour;
    }

    void verdictLabelsAreOpaqueGreenAndRedCentredAtTop()
    {
        QFETCH(bool, right);
        QFETCH(QRgb, colour);
        QWidget* label = right ? window_->RightVerdictLabel() : window_->WrongVerdictLabel();

        // Hidden, it draws nothing, not even its background.
        const QImage hidden = Grab(label);
        // The box of pixels unlike the verdict colour must reach all four edges, which a painted
        // background would prevent.
        QCOMPARE(InkBox(hidden, colour), hidden.rect());

        window_->ShowVerdict(right);
        const QImage image = Grab(label);
        // Holds only at a device pixel ratio of 1, which the pixel arithmetic below also relies
        // on.
        QCOMPARE(image.size(), label->size());
        QCOMPARE(Background(image), colour);
        // The corners show that the colour fills the whole label, with no border or rounding.
        for (const QPoint corner : {QPoint(0, 0), QPoint(image.width() - 1, 0), QPoint(0, image.height() - 1),
                                    QPoint(image.width() - 1, image.height() - 1)})
            QCOMPARE(image.pixel(corner), colour);

        // Centred by its advance, which counts the trailing blank of "Bonne réponse ".
        const QRect ink = InkBox(image, colour);
        QVERIFY(!ink.isEmpty());
        const QFontMetrics metrics(label->font());
        const QString text = Text(label);
        // The left bearing is the gap between the pen's start and the first letter's ink. A label
        // 120 wide with an advance of 100 and a bearing of 1 has its ink start at 10 + 1 = 11. One
        // pixel either way allows for rounding and smoothed edges.
        const int centredLeft = (image.width() - metrics.horizontalAdvance(text)) / 2 + metrics.leftBearing(text[0]);
        QVERIFY2(qAbs(ink.left() - centredLeft) <= 1,
                 qPrintable(QStringLiteral("ink from %1, centred from %2").arg(ink.left()).arg(centredLeft)));
        const int topGap = ink.top();
        // Counts the free rows under the ink: in a height of 30 with the last inked row at 20, 30
        // - 1 - 20 = 9. Text centred vertically would make the two gaps about equal, so the strict
        // comparison tells top alignment apart.
        const int bottomGap = image.height() - 1 - ink.bottom();
        QVERIFY2(topGap < bottomGap, qPrintable(QStringLiteral("gaps %1 / %2").arg(topGap).arg(bottomGap)));
    }

    void clientAreaAndAddressShowTheWindowColour()
    {
        const QImage client = Grab(window_->ClientContents);
        QCOMPARE(Background(client), ClientColour);
        // The most common colour could hide a differently painted edge, so one pixel near the
        // corner is checked too.
        QCOMPARE(client.pixel(4, 4), ClientColour);
        QCOMPARE(Background(Grab(window_->Label2)), ClientColour);
        // The label must let the client area show through rather than paint a matching colour of
        // its own.
        QVERIFY(!window_->Label2->autoFillBackground());
    }

    // The colours are worked out in code from the desktop's palette; a colour in the form
    // would hold whatever the theme.
    void formGivesNoColour()
    {
        // The substring also catches "background-color" and the like, in any letter case.
        for (const QString& sheet : testing::DesignedStyleSheets())
            QVERIFY2(!sheet.contains(u"color", Qt::CaseInsensitive), qPrintable(sheet));
    }

    void addressLabelShowsTheBuildSettingAsPlainText()
    {
        QVERIFY(QString::fromUtf8(AuthorAddress).startsWith("http"));
        // As plain text, characters such as '<' or '&' in the address are shown as they stand, not
        // read as markup.
        QCOMPARE(window_->Label2->textFormat(), Qt::PlainText);
        QVERIFY(!window_->Label2->openExternalLinks());
        // Tests the one flag, leaving the vertical alignment free.
        QVERIFY(window_->Label2->alignment() & Qt::AlignLeft);
    }

    void shipsItsFont()
    {
        for (const char* face : {"Regular", "Bold", "BoldItalic"}) {
            const QString file = QStringLiteral(":/brelsamo/fonts/LiberationSans-%1.ttf").arg(face);
            QVERIFY2(QFile::exists(file), qPrintable(file));
            const int id = QFontDatabase::addApplicationFont(file);
            // addApplicationFont returns -1 for a file it cannot load, so a resource that exists
            // but is no usable font fails here.
            QVERIFY(id >= 0);
            QCOMPARE(QFontDatabase::applicationFontFamilies(id), QStringList{WindowFont});
        }
    }
};

QTEST_MAIN(MainWindowTests)
#include "main_window_tests.moc"
