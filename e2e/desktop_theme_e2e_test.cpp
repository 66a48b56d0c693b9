// The built program under real desktop themes: Qt's GTK platform theme with GTK's light,
// dark and two high-contrast themes, as a GNOME desktop hands them to a Qt program. In each,
// every caption a user can read is measured on the X server's screen, in each screen state,
// against WCAG's level for body text, and the client area's colour is checked.
#include "e2e/program_under_test.h"
#include "e2e/readable_captions.h"
#include "testing/screen_probe.h"
#include "ui/window_colours.h"

#include <QColor>
#include <QPalette>
#include <QtTest>


using namespace brelsamo;
using namespace brelsamo::e2e;
using testing::GrabScreen;
using testing::MeasureText;
using testing::MostCommonColour;

Q_DECLARE_METATYPE(brelsamo::PaletteKind)

namespace {

constexpr int VerdictBoundMs = 1000;   // a click that changes no verdict in this long changed none
constexpr int QuitBoundMs = 10000;
// An empty stretch of the client area, left of the bottom edge and below the verdicts.
const QRect EmptyClientStretch(8, 140, 360, 16);
// A dark client area's lightness is the window's, but for rounding in the tint's colour.
constexpr int LightnessSlack = 2;

}  // namespace

class DesktopThemeEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void everyCaptionReadsUnderTheDesktopTheme_data();
    void everyCaptionReadsUnderTheDesktopTheme();

private:
    void CheckCaptions(ProgramUnderTest& program, bool noteButtonsEnabled, Verdict verdict, const char* state);

    PrivateHome home_;
};

void DesktopThemeEndToEndTest::initTestCase() { QVERIFY(home_.IsValid()); }

void DesktopThemeEndToEndTest::CheckCaptions(ProgramUnderTest& program, bool noteButtonsEnabled, Verdict verdict,
                                             const char* state)
{
    QString failure;
    QStringList measured;
    QVERIFY2(CaptionsRead(program, noteButtonsEnabled, verdict, &failure, &measured),
             qPrintable(QStringLiteral("%1: %2").arg(state, failure)));
    qInfo("%s: %s", state, qPrintable(measured.join(", ")));
}

void DesktopThemeEndToEndTest::everyCaptionReadsUnderTheDesktopTheme_data()
{
    QTest::addColumn<QString>("gtkTheme");
    QTest::addColumn<PaletteKind>("kind");
    // GTK 3's own themes, in every GTK 3 that Debian ships. Every Qt hands a light palette
    // for Adwaita and a dark one for its dark variant. GTK's high-contrast themes are mapped
    // as each Qt maps them (6.4 hands its own light palette for both, 6.8 reads GTK's
    // colours): there, whatever palette was handed, every text must read and the client
    // area must follow it.
    QTest::newRow("Adwaita") << "Adwaita" << PaletteKind::Light;
    QTest::newRow("Adwaita dark") << "Adwaita:dark" << PaletteKind::Dark;
    QTest::newRow("high contrast") << "HighContrast" << PaletteKind::HighContrast;
    QTest::newRow("high contrast inverse") << "HighContrastInverse" << PaletteKind::HighContrast;
}

void DesktopThemeEndToEndTest::everyCaptionReadsUnderTheDesktopTheme()
{
    QFETCH(QString, gtkTheme);
    QFETCH(PaletteKind, kind);
    QProcessEnvironment environment = home_.Environment();
    environment.insert("QT_QPA_PLATFORMTHEME", "gtk3");
    environment.insert("GTK_THEME", gtkTheme);
    ProgramUnderTest program(ProgramUnderTest::ProgramFolder(), environment);
    QVERIFY2(program.Start(), qPrintable(program.Error()));

    // The palette Qt handed the program, as the window paints it: the window colour behind
    // the menu titles, and the window text in the address.
    QVERIFY2(program.MovePointerAway(), qPrintable(program.Error()));
    const QRect menuTitle = program.MenuTitleRects().value(0);
    const QColor window(MostCommonColour(GrabScreen(menuTitle), QRect(QPoint(), menuTitle.size())));
    const auto address = program.GrabSettled(testing::DesignedGeometry("Label2"));
    QVERIFY(address);
    const auto addressText = MeasureText(*address, address->rect());
    QVERIFY(addressText);
    QPalette handed;
    handed.setColor(QPalette::Window, window);
    handed.setColor(QPalette::WindowText, QColor(addressText->ink));
    const PaletteKind handedKind = KindOf(handed);
    const char* const kindNames[] = {"light", "dark", "high contrast"};
    qInfo("%s: a %s palette, window %s, window text %s", qPrintable(gtkTheme), kindNames[int(handedKind)],
          qPrintable(window.name()), qPrintable(QColor(addressText->ink).name()));
    if (kind != PaletteKind::HighContrast)
        QCOMPARE(handedKind, kind);

    // The client area: today's blue-grey under a light palette, the same tint as dark as the
    // window under a dark one, the window's own colour under a high-contrast one.
    const QColor client(MostCommonColour(program.Grab(EmptyClientStretch), QRect(QPoint(), EmptyClientStretch.size())));
    qInfo("%s: client area %s", qPrintable(gtkTheme), qPrintable(client.name()));
    const QColor tint(LightClientColour);
    switch (handedKind) {
    case PaletteKind::Light: QCOMPARE(client.rgb(), LightClientColour); break;
    case PaletteKind::Dark:
        QCOMPARE(client.hslHue(), tint.hslHue());
        QVERIFY2(qAbs(client.lightness() - window.lightness()) <= LightnessSlack, qPrintable(client.name()));
        break;
    case PaletteKind::HighContrast: QCOMPARE(client.rgb(), window.rgb()); break;
    }

    CheckCaptions(program, false, Verdict::None, "buttons greyed");
    QVERIFY2(program.Click(NewNoteButtonRect) && program.Click(ListenButtonRect), qPrintable(program.Error()));
    CheckCaptions(program, true, Verdict::None, "buttons enabled");

    // The first note button answers rightly or wrongly; the others then bring the other verdict.
    Verdict shown = Verdict::None;
    QList<Verdict> seen;
    for (NoteIndex note = FirstNote; note <= LastNote && seen.size() < 2; ++note) {
        const auto change = program.ClickAndAwaitVerdict(NoteButtonRect(note), shown, VerdictBoundMs);
        if (!change)
            continue;   // the same verdict again
        shown = change->verdict;
        CheckCaptions(program, true, shown, shown == Verdict::Right ? "right verdict" : "wrong verdict");
        seen << shown;
    }
    QCOMPARE(seen.size(), 2);
    QVERIFY2(program.Quit(QuitBoundMs), qPrintable(program.Error()));
}

QTEST_MAIN(DesktopThemeEndToEndTest)
#include "desktop_theme_e2e_test.moc"
