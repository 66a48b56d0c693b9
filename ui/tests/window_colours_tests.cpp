// The window's colours under the desktop's palettes: light, dark and high contrast both
// ways. Every caption a user reads is measured on the painted window, in each screen state,
// against WCAG's level for body text (7 : 1 under high contrast); the client area takes its
// colour from the palette; and a palette changed while the window is open repaints it at
// once. The keyboard focus ring, and under high contrast every button's edge, is measured on
// the painted buttons against their face and the client area around them; the selection of
// every palette the window takes reads, in a menu as painted too.
#include "testing/painted_edge.h"
#include "testing/screen_probe.h"
#include "testing/window_fixture.h"
#include "ui/contrast_style.h"
#include "ui/main_window.h"
#include "ui/window_colours.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QPushButton>
#include <QtTest>

#include <memory>
#include <utility>

using namespace brelsamo;
using testing::MeasureText;

Q_DECLARE_METATYPE(brelsamo::PaletteKind)
Q_DECLARE_METATYPE(brelsamo::ColourPreference)

namespace {

// A palette of the given window, text and greyed-text colours in every role, with bevels
// shaded from the window colour as Qt's styles shade them.
QPalette MakePalette(QColor window, QColor text, QColor greyed)
{
    constexpr int BevelPercent = 150;   // lighter and darker shades of the window for bevels
    constexpr int MidPercent = 130;
    QPalette palette(text, window, window.lighter(BevelPercent), window.darker(BevelPercent), window.darker(MidPercent),
                     text, text, window, window);
    palette.setColor(QPalette::ButtonText, text);
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        palette.setColor(QPalette::Disabled, role, greyed);
    return palette;
}

// The palettes a desktop hands a Qt program: Qt's own light one (the one the test starts
// with, and has again after each function), GTK's Adwaita as Qt 6.8 reads it, a dark one as Fusion's
// (near-white text on a dark grey), and the two high-contrast ones.
struct NamedPalette {
    const char* name;
    PaletteKind kind;
    QPalette palette;
};

QList<NamedPalette> DesktopPalettes()
{
    return {
        {"light, Qt's own", PaletteKind::Light, QApplication::palette()},
        {"light, Adwaita as Qt 6.8 reads it", PaletteKind::Light,
         MakePalette(QColor(0xfa, 0xf9, 0xf8), Qt::black, QColor(0x7d, 0x7c, 0x7c))},
        {"dark", PaletteKind::Dark, MakePalette(QColor(50, 50, 50), QColor(240, 240, 240), QColor(130, 130, 130))},
        {"high contrast, dark on light", PaletteKind::HighContrast,
         MakePalette(Qt::white, Qt::black, QColor(110, 110, 110))},
        {"high contrast, light on dark", PaletteKind::HighContrast,
         MakePalette(Qt::black, Qt::white, QColor(150, 150, 150))},
        // The palettes the window takes for the desktop's dark or light preference.
        {"dark, for a dark preference", PaletteKind::Dark, DarkDesktopPalette()},
        {"light, for a light preference", PaletteKind::Light, LightDesktopPalette()},
        // And those it takes where the desktop asks for high contrast.
        {"high contrast, for the desktop's light ask", PaletteKind::HighContrast, HighContrastDesktopPalette(false)},
        {"high contrast, for the desktop's dark ask", PaletteKind::HighContrast, HighContrastDesktopPalette(true)},
    };
}

// A palette as a desktop theme sets one: its window, text, button and selection colours.
QPalette ThemePalette(QRgb window, QRgb text, QRgb button, QRgb highlight, QRgb highlightedText)
{
    QPalette palette = MakePalette(QColor(window), QColor(text), QColor(0x80, 0x80, 0x80));
    palette.setColor(QPalette::Button, QColor(button));
    palette.setColor(QPalette::Highlight, QColor(highlight));
    palette.setColor(QPalette::HighlightedText, QColor(highlightedText));
    return palette;
}

// The desktops' own themes as Qt hands them, with the selections they come with (white on
// Breeze's #3daee9 reads at 2.4 : 1, on Adwaita's #3584e4 at 3.8 : 1).
QList<NamedPalette> ThemePalettes()
{
    constexpr QRgb BreezeBlue = qRgb(0x3d, 0xae, 0xe9);
    constexpr QRgb AdwaitaBlue = qRgb(0x35, 0x84, 0xe4);
    return {
        {"Breeze", PaletteKind::Light, ThemePalette(0xffeff0f1, 0xff232629, 0xfffcfcfc, BreezeBlue, 0xffffffff)},
        {"Breeze Dark, Plasma 5", PaletteKind::Dark, ThemePalette(0xff31363b, 0xffeff0f1, 0xff31363b, BreezeBlue, 0xffeff0f1)},
        {"Breeze Dark, Plasma 6", PaletteKind::Dark, ThemePalette(0xff202326, 0xfffcfcfc, 0xff292c30, BreezeBlue, 0xfffcfcfc)},
        {"Adwaita", PaletteKind::Light, ThemePalette(0xfffaf9f8, 0xff000000, 0xfff6f5f4, AdwaitaBlue, 0xffffffff)},
        {"Adwaita dark", PaletteKind::Dark, ThemePalette(0xff353535, 0xffeeeeec, 0xff3d3d3d, AdwaitaBlue, 0xffffffff)},
    };
}

// Every palette a desktop hands, and those the window takes, as rows.
void AddEveryLookRows()
{
    QTest::addColumn<QPalette>("palette");
    QTest::addColumn<PaletteKind>("kind");
    for (const NamedPalette& row : DesktopPalettes() + ThemePalettes())
        QTest::newRow(row.name) << row.palette << row.kind;
}

// The ring or edge `width` pixels deep along the button's top and bottom, read from a grab
// of its parent with the client area just above and below it.
testing::PaintedEdge MeasureEdge(QPushButton* button, int width)
{
    const QRect around = button->geometry().adjusted(0, -testing::EdgeSurroundStrip, 0, testing::EdgeSurroundStrip);
    const QImage image = button->parentWidget()->grab(around).toImage();
    return testing::MeasureEdge(image, QRect(QPoint(0, testing::EdgeSurroundStrip), button->size()), width);
}

void AddPaletteRows()
{
    QTest::addColumn<QPalette>("palette");
    QTest::addColumn<PaletteKind>("kind");
    for (const NamedPalette& row : DesktopPalettes())
        QTest::newRow(row.name) << row.palette << row.kind;
}

// The window's screen states in which the captions differ: what is greyed, which verdict shows.
enum class Shown { Greyed, Enabled, RightVerdict, WrongVerdict };

}  // namespace

Q_DECLARE_METATYPE(Shown)

namespace {

}  // namespace

class WindowColoursTests : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ShownWindow> shown_;
    TForm1* window_ = nullptr;
    QPalette startPalette_;

    void Show(Shown state)
    {
        if (state == Shown::Greyed)
            return;
        window_->Button_nouvellenote->click();
        window_->Button_question->click();
        if (state == Shown::RightVerdict)
            window_->NoteButton(shown_->RightAnswer())->click();
        if (state == Shown::WrongVerdict)
            window_->NoteButton(shown_->WrongAnswer())->click();
    }

    // Where the style draws a control's caption, in the window's pixels.
    QRect CaptionRect(QWidget* control) const
    {
        const QRect inControl = testing::CaptionTextRect(control);
        return QRect(control->mapTo(window_, inControl.topLeft()), inControl.size());
    }

    // Every caption a user can read now: enabled buttons, the shown verdict, the address and
    // the menu titles, each with where it is painted in the window.
    QList<QPair<QString, QRect>> ReadableCaptions() const
    {
        QList<QPair<QString, QRect>> captions;
        for (QPushButton* button : window_->findChildren<QPushButton*>())
            if (button->isEnabled())
                captions.append({button->text(), CaptionRect(button)});
        for (QLabel* label : {window_->RightVerdictLabel(), window_->WrongVerdictLabel(), window_->Label2})
            if (label->isVisible())
                captions.append({label->text(), CaptionRect(label)});
        for (QAction* title : window_->MainMenu1->actions()) {
            const QRect inBar = window_->MainMenu1->actionGeometry(title);
            captions.append({title->text(), QRect(window_->MainMenu1->mapTo(window_, inBar.topLeft()), inBar.size())});
        }
        return captions;
    }

    // Each readable caption's painted contrast, checked against the bound; the checked count.
    void CheckEveryCaptionReads(int* checked)
    {
        QCoreApplication::processEvents();
        const QImage image = window_->grab().toImage();
        *checked = 0;
        QStringList measured;
        const double minimum = TextContrastFor(QApplication::palette());
        for (const auto& [text, rect] : ReadableCaptions()) {
            const auto painted = MeasureText(image, rect.adjusted(-1, -1, 1, 1));
            QVERIFY2(painted, qPrintable(QStringLiteral("\"%1\": nothing painted").arg(text)));
            QVERIFY2(painted->contrast >= minimum,
                     qPrintable(QStringLiteral("\"%1\": %2").arg(text, painted->Describe())));
            measured << QStringLiteral("\"%1\" %2").arg(text, painted->Describe());
            ++*checked;
        }
        qInfo("%s", qPrintable(measured.join(", ")));
    }

    // The client area's colour on the screen for a palette of this kind: today's blue-grey
    // on a light one, the same tint as dark as the palette's window on a dark one, the
    // palette's own window colour on a high-contrast one.
    void CheckClientColour(const QPalette& palette, PaletteKind kind)
    {
        QCoreApplication::processEvents();
        const QImage clientArea = window_->ClientContents->grab().toImage();
        const QColor client(testing::MostCommonColour(clientArea, clientArea.rect()));
        const QColor window = palette.color(QPalette::Window);
        const QByteArray what = client.name().toLatin1();
        qInfo("client area %s", what.constData());
        switch (kind) {
        case PaletteKind::Light: QCOMPARE(client.rgb(), LightClientColour); break;
        case PaletteKind::Dark: {
            constexpr int HueSlack = 3;         // degrees lost to rounding at a low lightness
            constexpr int LightnessSlack = 2;
            QVERIFY2(qAbs(client.hslHue() - QColor(LightClientColour).hslHue()) <= HueSlack, what);
            QVERIFY2(client.hslSaturation() > 0, what);
            QVERIFY2(qAbs(client.lightness() - window.lightness()) <= LightnessSlack, what);
            break;
        }
        case PaletteKind::HighContrast: QCOMPARE(client.rgb(), window.rgb()); break;
        }
        // Every control follows the palette too: the menu bar is painted in its window colour.
        const QImage bar = window_->MainMenu1->grab().toImage();
        QCOMPARE(QColor(testing::MostCommonColour(bar, bar.rect())).name(), window.name());
    }

private slots:
    void initTestCase()
    {
        // As the program does before its window is made.
        InstallContrastStyle();
        startPalette_ = QApplication::palette();
    }

    void init()
    {
        shown_ = std::make_unique<ShownWindow>();
        window_ = &shown_->Window;
        QVERIFY(QTest::qWaitForWindowExposed(window_));
    }

    void cleanup()
    {
        shown_.reset();
        QApplication::setPalette(startPalette_);
    }

    void contrastIsWcags_data()
    {
        QTest::addColumn<QColor>("one");
        QTest::addColumn<QColor>("other");
        QTest::addColumn<double>("ratio");
        // Worked by hand from WCAG 2's formulas.
        QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
        QTest::newRow("a colour on itself") << QColor(LightClientColour) << QColor(LightClientColour) << 1.0;
        QTest::newRow("black on pure green") << QColor(Qt::black) << QColor(RightVerdictColour) << 15.30;
        QTest::newRow("black on pure red") << QColor(Qt::black) << QColor(WrongVerdictColour) << 5.25;
        QTest::newRow("white on pure green") << QColor(Qt::white) << QColor(RightVerdictColour) << 1.37;
        QTest::newRow("white on pure red, either way") << QColor(WrongVerdictColour) << QColor(Qt::white) << 4.00;
        QTest::newRow("mid grey on white") << QColor(119, 119, 119) << QColor(Qt::white) << 4.48;
    }

    void contrastIsWcags()
    {
        QFETCH(QColor, one);
        QFETCH(QColor, other);
        QFETCH(double, ratio);
        constexpr double Rounding = 0.01;
        QVERIFY2(qAbs(ContrastRatio(one, other) - ratio) <= Rounding, qPrintable(QString::number(ContrastRatio(one, other))));
    }

    void palettesAreToldApart_data()
    {
        AddPaletteRows();
        // Desktop themes' own window and text colours.
        QTest::newRow("Adwaita") << MakePalette(QColor(0xf6, 0xf5, 0xf4), QColor(0x2e, 0x34, 0x36), Qt::gray)
                                 << PaletteKind::Light;
        QTest::newRow("Adwaita dark") << MakePalette(QColor(0x35, 0x35, 0x35), QColor(0xee, 0xee, 0xec), Qt::gray)
                                      << PaletteKind::Dark;
        QTest::newRow("Breeze Dark") << MakePalette(QColor(0x20, 0x23, 0x26), QColor(0xfc, 0xfc, 0xfc), Qt::gray)
                                     << PaletteKind::Dark;
        // GTK's themes as Qt 6.8's GTK platform theme reads them: near white, a hair apart.
        QTest::newRow("Adwaita, through Qt 6.8") << MakePalette(QColor(0xfa, 0xf9, 0xf8), Qt::black, Qt::gray)
                                                 << PaletteKind::Light;
        QTest::newRow("HighContrast, through Qt 6.8")
            << MakePalette(QColor(0xfe, 0xfe, 0xfd), Qt::black, Qt::gray) << PaletteKind::HighContrast;
        QTest::newRow("HighContrastInverse, through Qt 6.8")
            << MakePalette(QColor(0x2f, 0x2f, 0x2f), Qt::white, Qt::gray) << PaletteKind::Dark;
    }

    void palettesAreToldApart()
    {
        QFETCH(QPalette, palette);
        QFETCH(PaletteKind, kind);
        QCOMPARE(KindOf(palette), kind);
    }

    // A theme whose text would not read on the client area's tint gets a colour it reads on.
    void clientTextReadsWhateverThePalette_data()
    {
        AddPaletteRows();
        QTest::newRow("light, grey text") << MakePalette(QColor(0xee, 0xee, 0xee), QColor(0x70, 0x70, 0x70), Qt::gray)
                                          << PaletteKind::Light;
        QTest::newRow("dark, mid grey window")
            << MakePalette(QColor(0x80, 0x80, 0x80), QColor(0xff, 0xff, 0xff), Qt::gray) << PaletteKind::Dark;
        QTest::newRow("dark, grey text on grey")
            << MakePalette(QColor(0x60, 0x60, 0x60), QColor(0xa0, 0xa0, 0xa0), Qt::gray) << PaletteKind::Dark;
    }

    void clientTextReadsWhateverThePalette()
    {
        QFETCH(QPalette, palette);
        const WindowColours colours = ColoursFor(palette);
        QVERIFY2(ContrastRatio(colours.client, colours.clientText) >= MinimumTextContrast,
                 qPrintable(colours.clientText.name() + " on " + colours.client.name()));
    }

    // The palette the window takes: a dark one where the desktop prefers dark and Qt handed
    // a light palette, a light one the other way round, and the handed one otherwise.
    void paletteFollowsTheDesktopsPreference_data()
    {
        QTest::addColumn<QPalette>("handed");
        QTest::addColumn<ColourPreference>("preference");
        QTest::addColumn<QPalette>("taken");
        const QPalette adwaita = DesktopPalettes()[1].palette;
        const QPalette dark = DesktopPalettes()[2].palette;
        const QPalette highContrast = DesktopPalettes()[3].palette;
        const QPalette highContrastInverse = DesktopPalettes()[4].palette;
        QTest::newRow("Adwaita through Qt 6.8, prefer dark") << adwaita << ColourPreference::Dark << DarkDesktopPalette();
        QTest::newRow("Qt's own light, prefer dark") << startPalette_ << ColourPreference::Dark << DarkDesktopPalette();
        QTest::newRow("dark, prefer light") << dark << ColourPreference::Light << LightDesktopPalette();
        QTest::newRow("light, no preference") << adwaita << ColourPreference::None << adwaita;
        QTest::newRow("light, prefer light") << adwaita << ColourPreference::Light << adwaita;
        QTest::newRow("dark, no preference") << dark << ColourPreference::None << dark;
        QTest::newRow("dark, prefer dark") << dark << ColourPreference::Dark << dark;
        QTest::newRow("high contrast, prefer dark") << highContrast << ColourPreference::Dark << highContrast;
        QTest::newRow("high contrast inverse, prefer light")
            << highContrastInverse << ColourPreference::Light << highContrastInverse;
    }

    void paletteFollowsTheDesktopsPreference()
    {
        QFETCH(QPalette, handed);
        QFETCH(ColourPreference, preference);
        QFETCH(QPalette, taken);
        QCOMPARE(PaletteFor(handed, preference), taken);
    }

    // Every enabled text of the palettes taken for a preference reads on what lies behind
    // it: the window's, the buttons', the fields', the selection's and the tooltips'.
    void desktopPalettesTextsRead_data()
    {
        QTest::addColumn<QPalette>("palette");
        QTest::newRow("dark") << DarkDesktopPalette();
        QTest::newRow("light") << LightDesktopPalette();
        QTest::newRow("high contrast, light") << HighContrastDesktopPalette(false);
        QTest::newRow("high contrast, dark") << HighContrastDesktopPalette(true);
    }

    void desktopPalettesTextsRead()
    {
        QFETCH(QPalette, palette);
        const std::pair<QPalette::ColorRole, QPalette::ColorRole> pairs[] = {
            {QPalette::WindowText, QPalette::Window},   {QPalette::ButtonText, QPalette::Button},
            {QPalette::Text, QPalette::Base},           {QPalette::Text, QPalette::AlternateBase},
            {QPalette::HighlightedText, QPalette::Highlight}, {QPalette::ToolTipText, QPalette::ToolTipBase},
            {QPalette::Link, QPalette::Base},           {QPalette::LinkVisited, QPalette::Base},
        };
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
            for (const auto& [text, background] : pairs) {
                const double ratio = ContrastRatio(palette.color(group, text), palette.color(group, background));
                QVERIFY2(ratio >= TextContrastFor(palette),
                         qPrintable(QStringLiteral("%1 on %2: %3").arg(palette.color(group, text).name(),
                                                                     palette.color(group, background).name())
                                        .arg(ratio)));
            }
    }

    void everyCaptionReadsInEveryTheme_data()
    {
        QTest::addColumn<QPalette>("palette");
        QTest::addColumn<PaletteKind>("kind");
        QTest::addColumn<Shown>("state");
        const std::pair<Shown, const char*> states[] = {{Shown::Greyed, "buttons greyed"},
                                                        {Shown::Enabled, "buttons enabled"},
                                                        {Shown::RightVerdict, "right verdict"},
                                                        {Shown::WrongVerdict, "wrong verdict"}};
        for (const NamedPalette& row : DesktopPalettes())
            for (const auto& [state, stateName] : states)
                QTest::addRow("%s, %s", row.name, stateName) << row.palette << row.kind << state;
    }

    void everyCaptionReadsInEveryTheme()
    {
        QFETCH(QPalette, palette);
        QFETCH(PaletteKind, kind);
        QFETCH(Shown, state);
        QApplication::setPalette(palette);
        Show(state);
        int checked = 0;
        CheckEveryCaptionReads(&checked);
        // The two menu titles and the address, and the enabled buttons and the verdict.
        constexpr int AlwaysRead = 3;
        QVERIFY(checked > AlwaysRead);
        CheckClientColour(palette, kind);
    }

    // The desktop's theme changed while a verdict shows: the window repaints in the new
    // colours at once, the verdict still shown, and goes back to today's look after.
    void paletteChangedWhileAVerdictShowsRepaints_data()
    {
        QTest::addColumn<QPalette>("palette");
        QTest::addColumn<PaletteKind>("kind");
        QTest::addColumn<Shown>("state");
        // Every palette but the one the window opens with; a light one among them gives the
        // same colour rules as the start, and must still reach every control.
        for (const NamedPalette& row : DesktopPalettes().mid(1)) {
            // The light palette for a light preference paints as Qt's own: nothing to see.
            if (row.palette.color(QPalette::Window) == startPalette_.color(QPalette::Window) &&
                row.palette.color(QPalette::Button) == startPalette_.color(QPalette::Button))
                continue;
            QTest::addRow("%s, right verdict", row.name) << row.palette << row.kind << Shown::RightVerdict;
            QTest::addRow("%s, wrong verdict", row.name) << row.palette << row.kind << Shown::WrongVerdict;
        }
    }

    void paletteChangedWhileAVerdictShowsRepaints()
    {
        QFETCH(QPalette, palette);
        QFETCH(PaletteKind, kind);
        QFETCH(Shown, state);
        QLabel* verdict = state == Shown::RightVerdict ? window_->RightVerdictLabel() : window_->WrongVerdictLabel();
        Show(state);
        QVERIFY(verdict->isVisible());
        QCoreApplication::processEvents();
        const QImage before = window_->grab().toImage();

        // The new palette reaches the widgets through the event loop, as a desktop's does.
        QApplication::setPalette(palette);
        QCoreApplication::processEvents();
        QVERIFY(verdict->isVisible());
        QVERIFY(window_->grab().toImage() != before);
        CheckClientColour(palette, kind);
        int checked = 0;
        CheckEveryCaptionReads(&checked);

        QApplication::setPalette(startPalette_);
        CheckClientColour(startPalette_, PaletteKind::Light);
        QCoreApplication::processEvents();
        QCOMPARE(window_->grab().toImage(), before);
    }

    // After Tab, the focused button's ring stands out against its face and the client area
    // around it: 3 : 1 in every look, 4.5 : 1 under high contrast.
    void focusRingStandsOutInEveryLook_data() { AddEveryLookRows(); }

    void focusRingStandsOutInEveryLook()
    {
        QFETCH(QPalette, palette);
        QApplication::setPalette(PaletteFor(palette, ColourPreference::None));
        Show(Shown::Enabled);
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_));
        // "Nouvelle note" first, then a note button: the focus moves on with each Tab.
        QStringList measured;
        for (QPushButton* target : {window_->Button_nouvellenote, window_->NoteButton(FirstNote + 1)}) {
            target->setFocus(Qt::OtherFocusReason);
            QTest::keyClick(window_, Qt::Key_Tab);
            QTest::keyClick(window_, Qt::Key_Backtab);
            QCOMPARE(QApplication::focusWidget(), target);
            QCoreApplication::processEvents();
            const testing::PaintedEdge ring = MeasureEdge(target, ContrastStyle::RingWidth);
            QVERIFY2(ring.least >= EdgeContrastFor(QApplication::palette()),
                     qPrintable(target->objectName() + ": " + ring.Describe()));
            measured << target->objectName() + " " + ring.Describe();
        }
        qInfo("focus ring: %s", qPrintable(measured.join(", ")));
    }

    // Under high contrast every button's edge stands out at 4.5 : 1 against its face and
    // the client area; elsewhere the style's own edges are left as they are.
    void highContrastButtonEdgesStandOut_data()
    {
        QTest::addColumn<QPalette>("palette");
        QTest::newRow("light") << HighContrastDesktopPalette(false);
        QTest::newRow("dark") << HighContrastDesktopPalette(true);
        QTest::newRow("a handed one, dark on light") << DesktopPalettes()[3].palette;
        QTest::newRow("a handed one, light on dark") << DesktopPalettes()[4].palette;
    }

    void highContrastButtonEdgesStandOut()
    {
        QFETCH(QPalette, palette);
        QApplication::setPalette(palette);
        Show(Shown::Enabled);
        QCoreApplication::processEvents();
        for (QPushButton* button : window_->findChildren<QPushButton*>()) {
            const testing::PaintedEdge edge = MeasureEdge(button, ContrastStyle::EdgeWidth);
            QVERIFY2(edge.least >= HighContrastEdgeContrast, qPrintable(button->objectName() + ": " + edge.Describe()));
        }
    }

    // The verdicts stay green and red in every look, shaded where their text would not read
    // at the palette's bound.
    void verdictsStayGreenAndRed_data() { AddEveryLookRows(); }

    void verdictsStayGreenAndRed()
    {
        QFETCH(QPalette, palette);
        constexpr int Green = 120;      // the hues, in degrees
        constexpr int Red = 0;
        constexpr int Saturated = 200;  // of QColor's 255
        const WindowColours colours = ColoursFor(palette);
        QCOMPARE(colours.rightVerdict.hslHue(), Green);
        QCOMPARE(colours.wrongVerdict.hslHue(), Red);
        QVERIFY(colours.rightVerdict.hslSaturation() > Saturated && colours.wrongVerdict.hslSaturation() > Saturated);
        for (const auto& [field, text] : {std::pair{colours.rightVerdict, colours.rightVerdictText},
                                          std::pair{colours.wrongVerdict, colours.wrongVerdictText}})
            QVERIFY2(ContrastRatio(field, text) >= TextContrastFor(palette), qPrintable(text.name() + " on " + field.name()));
        if (KindOf(palette) != PaletteKind::HighContrast) {
            QCOMPARE(colours.rightVerdict.rgb(), RightVerdictColour);
            QCOMPARE(colours.wrongVerdict.rgb(), WrongVerdictColour);
        }
    }

    // Where the desktop asks for high contrast, the window takes a high-contrast palette,
    // dark for a dark preference or a dark handed palette, light otherwise.
    void highContrastIsTakenWhereTheDesktopAsks_data()
    {
        QTest::addColumn<QPalette>("handed");
        QTest::addColumn<ColourPreference>("preference");
        QTest::addColumn<bool>("dark");
        const QPalette adwaita = DesktopPalettes()[1].palette;
        const QPalette dark = DesktopPalettes()[2].palette;
        QTest::newRow("Adwaita, no preference") << adwaita << ColourPreference::None << false;
        QTest::newRow("Adwaita, prefer dark") << adwaita << ColourPreference::Dark << true;
        QTest::newRow("dark, no preference") << dark << ColourPreference::None << true;
        QTest::newRow("dark, prefer light") << dark << ColourPreference::Light << false;
        QTest::newRow("GTK's HighContrast through Qt 6.8")
            << MakePalette(QColor(0xfe, 0xfe, 0xfd), Qt::black, Qt::gray) << ColourPreference::None << false;
    }

    void highContrastIsTakenWhereTheDesktopAsks()
    {
        QFETCH(QPalette, handed);
        QFETCH(ColourPreference, preference);
        QFETCH(bool, dark);
        const QPalette taken = PaletteFor(handed, preference, true);
        QCOMPARE(taken, HighContrastDesktopPalette(dark));
        QCOMPARE(KindOf(taken), PaletteKind::HighContrast);
        QCOMPARE(RelativeLuminance(taken.color(QPalette::Window)) < RelativeLuminance(taken.color(QPalette::WindowText)),
                 dark);
    }

    // The selection of every palette the window takes reads at the palette's bound, in the
    // active and the inactive window, whatever the palette Qt handed came with; the rest of
    // a handed palette is left as it was.
    void selectionReadsInEveryTakenPalette_data()
    {
        QTest::addColumn<QPalette>("handed");
        QTest::addColumn<ColourPreference>("preference");
        QTest::addColumn<bool>("highContrast");
        const QList<NamedPalette> handed = QList<NamedPalette>{{"Qt's own", PaletteKind::Light, startPalette_}} +
                                           ThemePalettes();
        const std::pair<ColourPreference, const char*> preferences[] = {
            {ColourPreference::None, "no preference"}, {ColourPreference::Dark, "prefer dark"},
            {ColourPreference::Light, "prefer light"}};
        for (const NamedPalette& row : handed)
            for (const auto& [preference, name] : preferences)
                for (const bool highContrast : {false, true})
                    QTest::addRow("%s, %s%s", row.name, name, highContrast ? ", high contrast" : "")
                        << row.palette << preference << highContrast;
    }

    void selectionReadsInEveryTakenPalette()
    {
        QFETCH(QPalette, handed);
        QFETCH(ColourPreference, preference);
        QFETCH(bool, highContrast);
        const QPalette taken = PaletteFor(handed, preference, highContrast);
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            const QColor text = taken.color(group, QPalette::HighlightedText);
            const QColor highlight = taken.color(group, QPalette::Highlight);
            QVERIFY2(ContrastRatio(text, highlight) >= TextContrastFor(taken),
                     qPrintable(QStringLiteral("%1 on %2: %3").arg(text.name(), highlight.name()).arg(ContrastRatio(text, highlight))));
        }
        QPalette unselected = taken;
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
            unselected.setColor(group, QPalette::Highlight, handed.color(group, QPalette::Highlight));
        if (!highContrast && KindOf(handed) != PaletteKind::Light && preference != ColourPreference::Light)
            QCOMPARE(unselected, handed);
        if (!highContrast && KindOf(handed) == PaletteKind::Light && preference != ColourPreference::Dark)
            QCOMPARE(unselected, handed);
    }

    // The highlighted entry of an open menu, as painted, reads at the palette's bound: in Qt's
    // own palette, which the style polishes, and in every palette the program takes.
    void highlightedMenuEntryReads_data() { AddEveryLookRows(); }

    void highlightedMenuEntryReads()
    {
        QFETCH(QPalette, palette);
        QApplication::setPalette(PaletteFor(palette, ColourPreference::None));
        QMenu* menu = window_->Option1;
        menu->popup(window_->mapToGlobal(QPoint()));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QAction* entry = menu->actions().constFirst();
        menu->setActiveAction(entry);
        QCoreApplication::processEvents();
        const QImage image = menu->grab().toImage();
        const auto painted = MeasureText(image, menu->actionGeometry(entry));
        menu->close();
        QVERIFY(painted);
        QVERIFY2(painted->contrast >= TextContrastFor(QApplication::palette()), qPrintable(painted->Describe()));
        qInfo("highlighted \"%s\": %s", qPrintable(entry->text()), qPrintable(painted->Describe()));
    }
};

QTEST_MAIN(WindowColoursTests)
#include "window_colours_tests.moc"
