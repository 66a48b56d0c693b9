// The recordings maker's tone-colour correction, unit by unit: the line across the notes and
// its capped slope, and the filter's gain around each partial.
#include "exercise/note_catalogue.h"
#include "recordings/tone_colour.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace brelsamo;
using namespace brelsamo::tone;

namespace {

constexpr double Exact = 1e-9;

// A value for each note, rising by step per note from start, with a wobble that a
// least-squares line ignores: it alternates from either end inwards, so that it is the same
// at the same distance from both ends, whatever the number of notes.
std::vector<double> Rising(double start, double step, double wobble)
{
    std::vector<double> values;
    for (int i = 0; i < NoteCount; ++i) {
        const int fromEnd = std::min(i, NoteCount - 1 - i);
        values.push_back(start + step * i + (fromEnd % 2 == 0 ? wobble : -wobble));
    }
    return values;
}

double Mean(const std::vector<double>& values)
{
    double sum = 0.0;
    for (double v : values)
        sum += v;
    return sum / static_cast<double>(values.size());
}

// The correction whose gains tell the partials apart.
ColourCorrection SomeCorrection()
{
    ColourCorrection c;
    c.secondDb = -4.0;
    c.thirdDb = 3.0;
    c.tiltDbPerOctave = -6.0;
    return c;
}

// The gain the filter must give at a whole partial number.
double GainAtPartial(int k, const ColourCorrection& c)
{
    if (k <= 1)
        return 0.0;
    if (k == 2)
        return c.secondDb;
    return c.thirdDb + c.tiltDbPerOctave * std::log2(k / 3.0);
}

}  // namespace

class ToneColourTests : public QObject {
    Q_OBJECT

private slots:
    // The line keeps the notes' mean; its slope is the fitted one within the cap, the cap
    // beyond it, either way.
    void lineFollowsTheNotesWithItsSlopeCapped_data()
    {
        QTest::addColumn<double>("step");
        QTest::addColumn<double>("cap");
        QTest::addColumn<double>("slope");
        QTest::newRow("flat") << 0.0 << 1.0 << 0.0;
        QTest::newRow("rising within the cap") << 0.6 << 1.0 << 0.6;
        QTest::newRow("rising as steep as the cap") << 1.0 << 1.0 << 1.0;
        QTest::newRow("rising past the cap") << 2.5 << 1.0 << 1.0;
        QTest::newRow("falling past the cap") << -2.5 << 1.0 << -1.0;
        QTest::newRow("centroid past its cap") << 0.4 << MaxCentroidStep << MaxCentroidStep;
    }

    void lineFollowsTheNotesWithItsSlopeCapped()
    {
        QFETCH(double, step);
        QFETCH(double, cap);
        QFETCH(double, slope);
        const std::vector<double> values = Rising(-10.0, step, 0.3);
        const std::vector<double> line = SmoothLine(values, cap);
        QCOMPARE(line.size(), values.size());
        QVERIFY2(std::abs(Mean(line) - Mean(values)) < Exact,
                 qPrintable(QStringLiteral("line mean %1, notes' mean %2").arg(Mean(line)).arg(Mean(values))));
        for (std::size_t i = 1; i < line.size(); ++i) {
            const double between = line[i] - line[i - 1];
            QVERIFY2(std::abs(between - slope) < 1e-6,
                     qPrintable(QStringLiteral("step %1 to %2: %3, expected %4").arg(i - 1).arg(i).arg(between).arg(slope)));
        }
    }

    void lineOfOneNoteIsThatNote()
    {
        const std::vector<double> line = SmoothLine({-7.5}, MaxHarmonicStepDb);
        QCOMPARE(line, std::vector<double>{-7.5});
    }

    // A stretched partial, up to PartialPlateau from its whole number, gets that partial's
    // gain exactly; halfway between two partials the gain is their mean.
    void gainIsFlatAroundEachPartial_data()
    {
        QTest::addColumn<int>("partial");
        QTest::addColumn<double>("offset");
        for (int k = 1; k <= 8; ++k)
            for (double offset : {-PartialPlateau, -0.1, 0.0, 0.1, PartialPlateau}) {
                if (k == 1 && offset < 0.0)
                    continue;  // below the fundamental: covered by the row below
                QTest::addRow("partial %d %+.2f", k, offset) << k << offset;
            }
        QTest::newRow("below the fundamental") << 1 << -0.6;
    }

    void gainIsFlatAroundEachPartial()
    {
        QFETCH(int, partial);
        QFETCH(double, offset);
        const ColourCorrection c = SomeCorrection();
        const double gain = PartialGainDb(partial + offset, c);
        QVERIFY2(std::abs(gain - GainAtPartial(partial, c)) < Exact,
                 qPrintable(QStringLiteral("%1 dB, expected %2 dB").arg(gain).arg(GainAtPartial(partial, c))));
    }

    void gainStepsSmoothlyBetweenPartials_data()
    {
        QTest::addColumn<int>("below");
        for (int k = 1; k <= 7; ++k)
            QTest::addRow("%d to %d", k, k + 1) << k;
    }

    void gainStepsSmoothlyBetweenPartials()
    {
        QFETCH(int, below);
        const ColourCorrection c = SomeCorrection();
        const double from = GainAtPartial(below, c);
        const double to = GainAtPartial(below + 1, c);
        QVERIFY(std::abs(PartialGainDb(below + 0.5, c) - (from + to) / 2.0) < Exact);
        // Monotonic from one plateau to the next.
        constexpr int Steps = 20;
        double last = from;
        for (int i = 1; i <= Steps; ++i) {
            const double gain = PartialGainDb(below + PartialPlateau + (1.0 - 2.0 * PartialPlateau) * i / Steps, c);
            QVERIFY2((to - from) * (gain - last) >= -Exact,
                     qPrintable(QStringLiteral("%1 dB after %2 dB, going from %3 to %4").arg(gain).arg(last).arg(from).arg(to)));
            last = gain;
        }
        QVERIFY(std::abs(last - to) < Exact);
    }

    // The envelope gain is each frame's own at its centre, and held before the first frame
    // and after the last, so that the strike and the release keep their shape.
    void envelopeGainHoldsOutsideTheFrames()
    {
        ColourCorrection c;
        for (int f = 0; f < EnvelopeFrames; ++f)
            c.envelopeDb[static_cast<std::size_t>(f)] = -0.5 * f;
        for (int f = 0; f < EnvelopeFrames; ++f)
            QCOMPARE(EnvelopeGainDb(FrameCentre(f), c), c.envelopeDb[static_cast<std::size_t>(f)]);
        QCOMPARE(EnvelopeGainDb(0.0, c), c.envelopeDb.front());
        QCOMPARE(EnvelopeGainDb(EnvelopeEndSeconds + 1.0, c), c.envelopeDb.back());
    }
};

QTEST_APPLESS_MAIN(ToneColourTests)
#include "tone_colour_tests.moc"
