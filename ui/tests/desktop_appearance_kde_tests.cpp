// A KDE colour scheme made a palette as Qt's own KDE platform theme makes it at start, and
// taken by the window: a high-contrast scheme keeps its colours and every text reads at
// 7 : 1, the verdicts green and red; a colour kdeglobals does not hold, or holds malformed,
// is left out as Qt leaves it out. In a Plasma 5 session (testing/desktop_session.sh
// --desktop kde-x11: the real settings portal and its KDE back end, schemes applied with
// plasma-apply-colorscheme): every scheme applied while the program runs, Breeze Light, the
// default, that Qt does not follow there included, leaves the program with the very palette
// a Qt program started under that scheme is handed.
#include "testing/processes.h"
#include "ui/contrast_style.h"
#include "ui/desktop_appearance.h"
#include "ui/window_colours.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QTextStream>
#include <QtTest>

#include <cstdio>
#include <optional>

using namespace brelsamo;

Q_DECLARE_METATYPE(brelsamo::ColourPreference)
Q_DECLARE_METATYPE(brelsamo::KdeSchemeColours)

namespace {

// The first argument that makes this program a Qt program started under the desktop's
// scheme, which prints the palette Qt hands it and ends.
const char PrintStartPalette[] = "--print-start-palette";
// The portal may first be started by the bus, its back ends with it; a started Qt program
// prints its palette in far less than this.
constexpr int PortalAnswerMs = 20000;
constexpr int ChildMs = 30000;
constexpr int ToolMs = 30000;   // desktop_appearance.sh waits up to 20 s for the portal
// The hue of green and of red (QColor's 0..359), and how far a verdict's shade may stray.
constexpr int GreenHue = 120;
constexpr int RedHue = 0;
constexpr int HueSlack = 10;
constexpr int FullCircle = 360;

constexpr QPalette::ColorGroup Groups[] = {QPalette::Active, QPalette::Inactive, QPalette::Disabled};

// A scheme's colours in the sets Qt reads, each "red,green,blue".
struct SchemeSets {
    const char* window;
    const char* windowText;
    const char* view;
    const char* viewText;
    const char* button;
    const char* buttonText;
    const char* selection;
    const char* selectionText;
};

KdeSchemeColours Scheme(const SchemeSets& sets)
{
    return {{"Colors:Window/BackgroundNormal", sets.window},       {"Colors:Window/ForegroundNormal", sets.windowText},
            {"Colors:View/BackgroundNormal", sets.view},           {"Colors:View/ForegroundNormal", sets.viewText},
            {"Colors:View/BackgroundAlternate", sets.view},        {"Colors:Button/BackgroundNormal", sets.button},
            {"Colors:Button/ForegroundNormal", sets.buttonText},   {"Colors:Selection/BackgroundNormal", sets.selection},
            {"Colors:Selection/ForegroundNormal", sets.selectionText}, {"Colors:Tooltip/BackgroundNormal", sets.view},
            {"Colors:Tooltip/ForegroundNormal", sets.viewText}};
}

// The scheme testing/desktop_appearance.sh applies for high contrast, and a dark one whose
// selection (Breeze's blue under white) does not read at 7 : 1.
const SchemeSets LightHighContrast{"255,255,255", "0,0,0", "255,255,255", "0,0,0",
                                   "255,255,255", "0,0,0", "11,61,145",   "255,255,255"};
const SchemeSets DarkHighContrast{"0,0,0", "255,255,255", "0,0,0", "255,255,255",
                                  "0,0,0", "255,255,255", "61,174,233", "255,255,255"};
const SchemeSets BreezeLight{"239,240,241", "35,38,41", "252,252,252", "35,38,41",
                             "252,252,252", "35,38,41", "61,174,233",  "255,255,255"};

int HueDistance(const QColor& colour, int hue)
{
    const int apart = qAbs(colour.hslHue() - hue) % FullCircle;
    return qMin(apart, FullCircle - apart);
}

QString RoleName(QPalette::ColorRole role)
{
    return QString::fromLatin1(QMetaEnum::fromType<QPalette::ColorRole>().valueToKey(role));
}

// Every colour of every group and role where the two palettes differ.
QStringList Differences(const QPalette& made, const QPalette& handed)
{
    QStringList differences;
    for (const QPalette::ColorGroup group : Groups) {
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const QColor one = made.color(group, QPalette::ColorRole(role));
            const QColor other = handed.color(group, QPalette::ColorRole(role));
            if (one.rgba() != other.rgba())
                differences << QStringLiteral("%1 %2: %3, Qt %4")
                                   .arg(int(group))
                                   .arg(RoleName(QPalette::ColorRole(role)), one.name(QColor::HexArgb),
                                        other.name(QColor::HexArgb));
        }
    }
    return differences;
}

// The palette Qt hands a program started now, as the program makes it its own: the style
// wrapped in ContrastStyle first. One line a colour: group, role, #aarrggbb.
int PrintPaletteOfStart(int argc, char* argv[])
{
    QApplication application(argc, argv);
    InstallContrastStyle();
    const QPalette palette = QGuiApplication::palette();
    QTextStream out(stdout);
    for (const QPalette::ColorGroup group : Groups) {
        for (int role = 0; role < QPalette::NColorRoles; ++role)
            out << int(group) << ' ' << role << ' ' << palette.color(group, QPalette::ColorRole(role)).name(QColor::HexArgb)
                << '\n';
    }
    return 0;
}

std::optional<QPalette> ParsePalette(const QString& printed)
{
    QPalette palette;
    int colours = 0;
    for (const QString& line : printed.split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(u' ');
        if (fields.size() != 3)
            return std::nullopt;
        palette.setColor(QPalette::ColorGroup(fields[0].toInt()), QPalette::ColorRole(fields[1].toInt()), QColor(fields[2]));
        ++colours;
    }
    if (colours != int(std::size(Groups)) * QPalette::NColorRoles)
        return std::nullopt;
    return palette;
}

}  // namespace

class DesktopAppearanceKdeTests : public QObject {
    Q_OBJECT

private:
    QString error_;

    // One of testing/desktop_appearance.sh's verbs, as the desktop's settings apply them.
    bool SetDesktop(const QString& verb)
    {
        const QString control = qEnvironmentVariable("BRELSAMO_DESKTOP_APPEARANCE");
        if (control.isEmpty()) {
            error_ = "run under desktop_session.sh --desktop kde-x11";
            return false;
        }
        return testing::RunTool(control, {verb}, ToolMs, &error_).has_value();
    }

    // The palette that Qt hands a program started under the desktop's scheme now, on the
    // session's X server, where Qt's KDE platform theme reads kdeglobals.
    std::optional<QPalette> PaletteOfAProgramStartedNow()
    {
        const auto printed = testing::RunTool(QCoreApplication::applicationFilePath(),
                                              {QString::fromLatin1(PrintStartPalette), "-platform", "xcb"}, ChildMs,
                                              &error_);
        if (!printed)
            return std::nullopt;
        const auto palette = ParsePalette(*printed);
        if (!palette)
            error_ = "the program started printed no whole palette: " + printed->left(200);
        return palette;
    }

private slots:
    void initTestCase() { InstallContrastStyle(); }

    // A high-contrast scheme, light or dark, keeps its window and text colours; every text
    // reads at 7 : 1, a selection that did not read shaded until it does; the verdicts keep
    // their hue, shaded as high contrast asks.
    void aHighContrastSchemeIsTakenAsHighContrast_data()
    {
        QTest::addColumn<KdeSchemeColours>("scheme");
        QTest::addColumn<ColourPreference>("preference");
        QTest::addColumn<QColor>("window");
        QTest::newRow("black on white") << Scheme(LightHighContrast) << ColourPreference::Light << QColor(Qt::white);
        QTest::newRow("white on black") << Scheme(DarkHighContrast) << ColourPreference::Dark << QColor(Qt::black);
        QTest::newRow("no preference") << Scheme(LightHighContrast) << ColourPreference::None << QColor(Qt::white);
    }

    void aHighContrastSchemeIsTakenAsHighContrast()
    {
        QFETCH(KdeSchemeColours, scheme);
        QFETCH(ColourPreference, preference);
        QFETCH(QColor, window);
        QPalette handed = KdeSchemePalette(scheme, QApplication::style()->standardPalette());
        QApplication::style()->polish(handed);
        const QPalette palette = PaletteFor(handed, preference);
        QCOMPARE(KindOf(palette), PaletteKind::HighContrast);
        QCOMPARE(palette.color(QPalette::Window), window);
        const std::pair<QPalette::ColorRole, QPalette::ColorRole> texts[] = {
            {QPalette::WindowText, QPalette::Window}, {QPalette::Text, QPalette::Base},
            {QPalette::ButtonText, QPalette::Button}, {QPalette::HighlightedText, QPalette::Highlight}};
        for (const auto& [text, background] : texts) {
            const double contrast = ContrastRatio(palette.color(text), palette.color(background));
            QVERIFY2(contrast >= HighContrastTextContrast,
                     qPrintable(QStringLiteral("%1 on %2: %3 : 1").arg(RoleName(text), RoleName(background)).arg(contrast)));
        }
        const WindowColours colours = ColoursFor(palette);
        QCOMPARE(colours.client, window);
        QVERIFY(ContrastRatio(colours.clientText, colours.client) >= HighContrastTextContrast);
        QVERIFY(ContrastRatio(colours.rightVerdictText, colours.rightVerdict) >= HighContrastTextContrast);
        QVERIFY(ContrastRatio(colours.wrongVerdictText, colours.wrongVerdict) >= HighContrastTextContrast);
        QVERIFY2(HueDistance(colours.rightVerdict, GreenHue) <= HueSlack, qPrintable(colours.rightVerdict.name()));
        QVERIFY2(HueDistance(colours.wrongVerdict, RedHue) <= HueSlack, qPrintable(colours.wrongVerdict.name()));
    }

    // A colour that is not three numbers of 0 to 255 is left out: its role keeps the style's
    // standard colour, and the rest of the scheme is taken.
    void aMalformedColourIsLeftOut_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("two numbers") << "0,0";
        QTest::newRow("four numbers") << "0,0,0,255";
        QTest::newRow("words") << "black,black,black";
        QTest::newRow("above 255") << "256,0,0";
        QTest::newRow("below 0") << "-1,0,0";
        QTest::newRow("empty") << "";
    }

    void aMalformedColourIsLeftOut()
    {
        QFETCH(QString, value);
        KdeSchemeColours scheme = Scheme(BreezeLight);
        scheme.insert("Colors:Window/ForegroundNormal", value);
        const QPalette standard = QApplication::style()->standardPalette();
        const QPalette palette = KdeSchemePalette(scheme, standard);
        QCOMPARE(palette.color(QPalette::WindowText), standard.color(QPalette::WindowText));
        QCOMPARE(palette.color(QPalette::Window), QColor(239, 240, 241));
        QCOMPARE(palette.color(QPalette::Text), QColor(35, 38, 41));
    }

    // Without a button colour Qt makes nothing of the scheme: its stand-in for KDE's
    // defaults, a warm light grey, whatever else the scheme holds.
    void withNoButtonColourQtsDefaultsStandIn_data()
    {
        QTest::addColumn<KdeSchemeColours>("scheme");
        KdeSchemeColours noButton = Scheme(DarkHighContrast);
        noButton.remove("Colors:Button/BackgroundNormal");
        KdeSchemeColours malformedButton = Scheme(DarkHighContrast);
        malformedButton.insert("Colors:Button/BackgroundNormal", "0,0");
        QTest::newRow("no colours") << KdeSchemeColours();
        QTest::newRow("no button colour") << noButton;
        QTest::newRow("a malformed button colour") << malformedButton;
    }

    void withNoButtonColourQtsDefaultsStandIn()
    {
        QFETCH(KdeSchemeColours, scheme);
        const QPalette palette = KdeSchemePalette(scheme, QApplication::style()->standardPalette());
        QCOMPARE(palette, QPalette(QColor(223, 220, 217), QColor(214, 210, 208)));
        QCOMPARE(KindOf(palette), PaletteKind::Light);
    }

    // In the Plasma 5 session: each scheme applied while the program runs (from another, so
    // that the desktop changes) leaves the program with the palette a Qt program started
    // under it is handed, every colour of every group: Breeze Light and Dark, and the
    // high-contrast one. Qt follows the named ones itself; Breeze Light, the default, the
    // program follows from the portal's colours.
    void aSchemeAppliedWhileRunningGivesThePaletteOfAStart_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("high contrast") << "light" << "high-contrast";
        QTest::newRow("Breeze Dark") << "high-contrast" << "dark";
        QTest::newRow("Breeze Light") << "dark" << "light";
        QTest::newRow("Breeze Light after high contrast") << "high-contrast" << "ordinary-contrast";
    }

    void aSchemeAppliedWhileRunningGivesThePaletteOfAStart()
    {
        if (!QtMayMissKdeSchemeChanges())
            QSKIP("not in a Plasma 5 session, whose portal leaves changes of the scheme untold that Qt would follow");
        QFETCH(QString, from);
        QFETCH(QString, to);
        QVERIFY2(SetDesktop(from), qPrintable(error_));
        SettingsPortal portal(QDBusConnection::sessionBus());
        DesktopPalette palette(portal);
        QTRY_VERIFY_WITH_TIMEOUT(portal.IsSettled(), PortalAnswerMs);
        QVERIFY2(SetDesktop(to), qPrintable(error_));
        const auto started = PaletteOfAProgramStartedNow();
        QVERIFY2(started, qPrintable(error_));
        // A late word of the earlier scheme may come first; the new one's colours follow it.
        QTRY_VERIFY2_WITH_TIMEOUT(Differences(palette.Handed(), *started).isEmpty(),
                                  qPrintable(Differences(palette.Handed(), *started).join(u'\n')), PortalAnswerMs);
        QCOMPARE(QApplication::palette(), PaletteFor(palette.Handed(), portal.Preference()));
    }

    void cleanupTestCase()
    {
        if (!qEnvironmentVariableIsEmpty("BRELSAMO_DESKTOP_APPEARANCE"))
            QVERIFY2(SetDesktop("light"), qPrintable(error_));
    }
};

int main(int argc, char* argv[])
{
    if (argc > 1 && qstrcmp(argv[1], PrintStartPalette) == 0)
        return PrintPaletteOfStart(argc, argv);
    QApplication application(argc, argv);
    DesktopAppearanceKdeTests tests;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tests, argc, argv);
}

#include "desktop_appearance_kde_tests.moc"
