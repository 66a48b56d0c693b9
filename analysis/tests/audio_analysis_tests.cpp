// The measurements and the WAV files that the recordings and playback tests rely on,
// proven on signals made here.
#include "analysis/audio_analysis.h"
#include "analysis/note_measures.h"
#include "analysis/partial_gaps.h"
#include "analysis/wav_writer.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

using namespace brelsamo;
using namespace brelsamo::analysis;

namespace {

// Signals, WAV headers and the measuring calls share this one rate, so a time and a sample count
// convert by a single factor. It is an int: Rate / 10 is exactly 4410 samples and Rate * 3 / 10
// exactly 13230, with nothing rounded off.
constexpr int Rate = 44100;
// At 440 Hz a tenth of a cent is about 0.025 Hz, so a result read off the nearest spectrum bin
// without interpolation would generally miss it.
constexpr double PitchToleranceCents = 0.1;
constexpr double LevelToleranceDb = 0.01;
constexpr double HarmonicToleranceDb = 0.05;
constexpr double DecayToleranceDbPerSecond = 0.1;   // an RMS window holds part of a period too
constexpr double CentroidTolerance = 0.01;           // in multiples of f0
constexpr double DecayRatioTolerance = 0.05;         // early over late decay of one exponential
constexpr double OnsetToleranceSeconds = 0.001;
constexpr double LoudnessToleranceDb = 0.05;
constexpr double SilenceDbfs = -100.0;             // below 16-bit resolution
constexpr double PartialPlaceToleranceHz = 0.5;    // a tenth of the finest gap's middle stretch
constexpr double GapGainToleranceDb = 0.5;
constexpr double KeptLevelToleranceDb = 0.1;
constexpr double NoiseAmplitude = 1e-3;            // white noise some 50 dB under the partials
// About 8.686 dB. An amplitude exp(-t / T) falls by this much in T seconds, so its level changes
// by -DbPerNeper / T dB each second: T = 0.3 s gives -28.95 dB/s.
const double DbPerNeper = 20.0 / std::numbers::ln10;   // level change of an e-fold in amplitude

// Partial amplitudes (index 0 is the fundamental), an exponential decay time (0: steady) and an
// inharmonicity coefficient B stretching partial n to n * f * sqrt(1 + B (n^2 - 1)), as piano
// strings do, with the fundamental left at f.
struct Tone {
    // Amplitudes are linear. They may add up to more than full scale, since the tone stays in
    // floats and MakeTone does not clip it.
    QList<double> partials;
    double decaySeconds = 0.0;
    double inharmonicity = 0.0;
};

// Sums the partials at each sample's own time and fades the sum with one exponential, so the
// partials keep their proportions from start to end. Partial n starts at a phase of n radians: the
// fundamental begins at sin(1), 0.84 of its amplitude, so the tone is loud from its first sample
// instead of rising from zero.
std::vector<float> MakeTone(double hz, const Tone& tone, double seconds)
{
    // A fraction of a sample is dropped, and zero seconds gives an empty tone, which the silence
    // row of measuresNothingWithoutANote relies on.
    std::vector<float> out(static_cast<std::size_t>(seconds * Rate));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / Rate;
        double v = 0.0;
        for (int n = 1; n <= tone.partials.size(); ++n) {
            // The factor is 1 for n = 1, and for B = 0.0004 it puts partial 8 at 1.0125 times its
            // harmonic place. PartialFrequencies writes the stretch as (1 + B' n^2) / (1 + B'),
            // which is this same curve with B = B' / (1 + B'), so its fit can meet a tone made
            // here exactly.
            const double partialHz = n * hz * std::sqrt(1.0 + tone.inharmonicity * (n * n - 1));
            v += tone.partials[n - 1] * std::sin(2.0 * std::numbers::pi * partialHz * t + n);
        }
        // Zero stands for a steady tone and must skip this: at t = 0 the quotient would be 0 / 0,
        // and the first sample NaN.
        if (tone.decaySeconds > 0.0)
            v *= std::exp(-t / tone.decaySeconds);
        out[i] = static_cast<float>(v);
    }
    return out;
}

// Adds in place from the first sample at phase zero. The signal keeps its length, so a buffer of
// zeros becomes a plain sine.
void AddSine(std::vector<float>& signal, double hz, double amplitude)
{
    for (std::size_t i = 0; i < signal.size(); ++i)
        signal[i] += static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / Rate));
}

// The WAV writer's chunk-level pieces, on the QByteArray the fixtures use.
QByteArray Bytes(const std::string& bytes) { return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())); }
// Copies nothing: the view is valid only as long as the bytes it looks at. It carries the length,
// so zero bytes inside a chunk's body do not end it early.
std::string_view View(const QByteArray& bytes) { return {bytes.constData(), static_cast<std::size_t>(bytes.size())}; }

// Negative numbers have to be cast to the unsigned type of the field's width first, as Le16 does,
// so that their two's complement pattern is what gets written.
QByteArray Le(std::uint64_t value, int bytes)
{
    std::string out;
    PutLittleEndian(out, value, bytes);
    return Bytes(out);
}
// Takes an int so that samples and format tags can share it: -32768 becomes 0x8000 and is written
// as the bytes 00 80, and a tag such as 0xFFFE passes unchanged.
QByteArray Le16(int v) { return Le(static_cast<std::uint16_t>(v), 2); }
QByteArray Le32(std::uint32_t v) { return Le(v, 4); }

// Built by the WAV writer's own WavChunk, so the reader's tests also depend on the writer's chunk
// layout.
QByteArray Chunk(const char* id, const QByteArray& body) { return Bytes(WavChunk(id, View(body))); }

// PCM or float: whole bytes a sample.
QByteArray FmtBody(int format, int channels, int bits)
{
    // Bytes of one frame over all channels: 2 channels of 16 bits give 4, and 176400 bytes a
    // second at this rate. With 0 channels both come out 0, which the "no channels" row passes to
    // the reader.
    const int blockAlign = channels * bits / 8;
    return Bytes(FmtChunkBody(static_cast<std::uint16_t>(format), channels, Rate, static_cast<std::uint32_t>(Rate * blockAlign),
                              static_cast<std::uint16_t>(blockAlign), static_cast<std::uint16_t>(bits)));
}

QByteArray Riff(const QByteArray& chunks) { return Bytes(RiffWave(View(chunks))); }

// Samples are given in the order they lie in the file, so for stereo they alternate left and
// right: four numbers are two frames in 8 bytes.
QByteArray S16(std::initializer_list<int> samples)
{
    QByteArray b;
    for (int s : samples)
        b += Le16(s);
    return b;
}

// The path is good only while dir lives, since QTemporaryDir removes its files when destroyed;
// callers keep dir as a local beside the path. Leaving the function closes the file, so the bytes
// are flushed before a reader opens it. A failed write ends the whole run through qFatal, because
// no result after it would mean anything.
QString WriteFixture(const QTemporaryDir& dir, const QByteArray& bytes)
{
    const QString path = dir.filePath("fixture.wav");
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        qFatal("cannot write the fixture %s", qPrintable(path));
    return path;
}

}  // namespace

// Qt Test runs each private slot as a test, once for each row of the slot of the same name ending
// in _data. QFETCH looks a column up by name and type, so a column's name and type must change in
// both slots together, and a row's values must follow the order of the addColumn calls. The class
// holds no state, so the tests do not depend on their order.
class AudioAnalysisTests : public QObject {
    Q_OBJECT

private slots:
    // The pure tones check precision. The other rows set traps: a partial stronger than the
    // fundamental, a very weak fundamental, stretched partials, and a low sine where a subharmonic
    // of the note could be suspected.
    void findsTheFundamental_data()
    {
        QTest::addColumn<double>("hz");
        QTest::addColumn<QList<double>>("partials");
        QTest::addColumn<double>("decaySeconds");
        QTest::addColumn<double>("inharmonicity");
        QTest::addColumn<double>("rumbleHz");   // a stray low sine, 0 for none

        QTest::newRow("pure E2") << 82.41 << QList<double>{0.5} << 0.0 << 0.0 << 0.0;
        QTest::newRow("pure E3") << 164.8138 << QList<double>{0.5} << 0.0 << 0.0 << 0.0;
        QTest::newRow("pure A4") << 440.0 << QList<double>{0.5} << 0.0 << 0.0 << 0.0;
        QTest::newRow("pure off the bins") << 333.3333 << QList<double>{0.5} << 0.0 << 0.0 << 0.0;
        QTest::newRow("pure 2 kHz") << 2000.0 << QList<double>{0.5} << 0.0 << 0.0 << 0.0;
        // The strongest partial lies at 392 Hz here. Taking it for the pitch would be wrong by
        // 1200 cents.
        QTest::newRow("2nd harmonic 4x the fundamental")
            << 196.0 << QList<double>{0.1, 0.4, 0.2, 0.1} << 0.0 << 0.0 << 0.0;
        QTest::newRow("3rd harmonic strongest")
            << 246.94 << QList<double>{0.05, 0.2, 0.4, 0.1, 0.05} << 0.0 << 0.0 << 0.0;
        QTest::newRow("fundamental 40 dB down")
            << 174.61 << QList<double>{0.004, 0.4, 0.2, 0.1} << 0.0 << 0.0 << 0.0;
        // The pitch expected is the first partial's own place. Partial 6 lies about 12 cents sharp
        // of six times that, far outside the tolerance, so reading the pitch off the upper
        // partials as if they were harmonic would fail.
        QTest::newRow("decaying piano-like, stretched partials")
            << 261.63 << QList<double>{0.2, 0.3, 0.1, 0.08, 0.05, 0.03} << 0.8 << 0.0004 << 0.0;
        // A quarter of 246.94 Hz is 61.7 Hz, so the 62.75 Hz rumble is close enough to look like a
        // fundamental whose fourth harmonic is the note. In the next row half of 185 Hz is 92.5
        // Hz, beside a rumble of 94.25 Hz.
        QTest::newRow("rumble near a quarter of the strongest partial")
            << 246.94 << QList<double>{0.3, 0.1, 0.03} << 0.0 << 0.0 << 62.75;
        QTest::newRow("rumble near half the fundamental")
            << 185.0 << QList<double>{0.3, 0.1, 0.03} << 0.0 << 0.0 << 94.25;
    }

    void findsTheFundamental()
    {
        QFETCH(double, hz);
        QFETCH(QList<double>, partials);
        QFETCH(double, decaySeconds);
        QFETCH(double, inharmonicity);
        QFETCH(double, rumbleHz);
        std::vector<float> signal = MakeTone(hz, Tone{partials, decaySeconds, inharmonicity}, 1.0);
        // At 0.01 against a first partial of 0.3 the rumble lies about 30 dB down: present in the
        // spectrum, yet no part of the note.
        if (rumbleHz > 0.0)
            AddSine(signal, rumbleHz, 0.01);
        const double found = FindFundamental(signal, Rate);
        QVERIFY2(std::abs(CentsFrom(found, hz)) < PitchToleranceCents,
                 qPrintable(QStringLiteral("found %1 Hz for %2 Hz").arg(found, 0, 'f', 4).arg(hz)));
    }

    // The last two rows sit on either side of the shortest usable length: a recording that ends
    // exactly with the held window still has a pitch, and one 10 ms shorter has none, reported as
    // 0.
    void readsTheHeldPitchPastTheAttackAndBeforeTheRelease_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<double>("expectedHz");
        QTest::newRow("whole recording") << 2.0 << 220.0;
        QTest::newRow("just long enough") << HeldPitchFromSeconds + HeldPitchSeconds << 220.0;
        QTest::newRow("too short") << HeldPitchFromSeconds + HeldPitchSeconds - 0.01 << 0.0;
    }

    void readsTheHeldPitchPastTheAttackAndBeforeTheRelease()
    {
        QFETCH(double, seconds);
        QFETCH(double, expectedHz);
        // A loud attack a semitone sharp, the held note, then a loud release a semitone flat: only
        // the held stretch may count.
        const Tone loud{{5.0, 2.0, 1.0}};
        const Tone tone{{0.5, 0.2, 0.1}};
        // Attack and release have ten times the held note's amplitudes, 20 dB more. A window
        // reaching over either edge would therefore be drawn towards a pitch some 100 cents off,
        // against a tolerance of 0.1.
        std::vector<float> recording = MakeTone(233.08, loud, HeldPitchFromSeconds);
        const std::vector<float> held = MakeTone(220.0, tone, HeldPitchSeconds);
        recording.insert(recording.end(), held.begin(), held.end());
        const std::vector<float> release = MakeTone(207.65, loud, 2.0 - HeldPitchFromSeconds - HeldPitchSeconds);
        recording.insert(recording.end(), release.begin(), release.end());
        // Shorter rows lose their end here. In the full row each piece was truncated to whole
        // samples, so the sum may be a sample or two short of 2 s, and resize then fills up with
        // zeros.
        recording.resize(static_cast<std::size_t>(seconds * Rate));

        const double found = HeldPitch(recording, Rate);
        // No pitch needs its own branch, because the distance in cents from 0 Hz is not finite.
        // QCOMPARE compares doubles relative to their size, so against 0.0 it accepts nothing but
        // zero.
        if (expectedHz == 0.0)
            QCOMPARE(found, 0.0);
        else
            QVERIFY2(std::abs(CentsFrom(found, expectedHz)) < PitchToleranceCents,
                     qPrintable(QStringLiteral("found %1 Hz").arg(found, 0, 'f', 4)));
    }

    void findsNothingTonal_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("silence") << 0;
        QTest::newRow("white noise") << 1;
        QTest::newRow("too short") << 2;
    }

    void findsNothingTonal()
    {
        QFETCH(int, kind);
        std::vector<float> signal(Rate, 0.0f);
        if (kind == 1) {
            // The fixed seed gives the same noise on each run, so a failure can be repeated.
            std::mt19937 random(7);
            std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
            for (float& s : signal)
                s = noise(random);
        } else if (kind == 2) {
            // Replaces the one-second buffer with 10 ms, in which 440 Hz completes only 4.4
            // periods.
            signal = MakeTone(440.0, Tone{{0.5}}, 0.01);
        }
        QCOMPARE(FindFundamental(signal, Rate), 0.0);
    }

    // Notes count from 1 at E3, MIDI key 52, to 13 at E4, key 64, which leaves 0 free to mean no
    // note. The 40 cents flat rows must still give their own note, as the one below is 60 cents
    // away.
    void namesTheNearestCatalogueNote_data()
    {
        QTest::addColumn<double>("hz");
        QTest::addColumn<int>("note");
        for (NoteIndex n = FirstNote; n <= LastNote; ++n) {
            const double exact = FrequencyOfMidiKey(MidiKey(n));
            QTest::addRow("note %d in tune", n) << exact << n;
            QTest::addRow("note %d 40 cents flat", n) << exact * std::pow(2.0, -40.0 / 1200.0) << n;
        }
        // Past the last note there is no upper neighbour to take over, so this row and "above E4"
        // hold the outer edge: 49 cents still belongs to E4, 100 cents to nothing.
        QTest::newRow("49 cents above E4") << FrequencyOfMidiKey(64) * std::pow(2.0, 49.0 / 1200.0) << 13;
        QTest::newRow("below E3") << FrequencyOfMidiKey(51) << 0;
        QTest::newRow("above E4") << FrequencyOfMidiKey(65) << 0;
        // A pitch an octave above a catalogue note is not folded back into the range.
        QTest::newRow("octave above A3") << 440.0 << 0;
        QTest::newRow("nothing") << 0.0 << 0;
    }

    void namesTheNearestCatalogueNote()
    {
        QFETCH(double, hz);
        QFETCH(int, note);
        QCOMPARE(NearestNote(hz), note);
    }

    void measuresCents()
    {
        // The sign tells where the first pitch lies relative to the second: positive above,
        // negative below. An octave is exactly 1200; the semitone further down comes from a
        // computed frequency and so gets a small tolerance.
        QCOMPARE(CentsFrom(880.0, 440.0), 1200.0);
        QCOMPARE(CentsFrom(440.0, 880.0), -1200.0);
        QVERIFY(std::abs(CentsFrom(FrequencyOfMidiKey(70), 440.0) - 100.0) < 1e-9);
    }

    // In the click row one sample of 0.5 among four gives an RMS of sqrt(0.25 / 4) = 0.25, or
    // -12.04 dB, while the peak stays at -6.02 dB. Silence and an empty input must both give minus
    // infinity, not NaN.
    void measuresLevels_data()
    {
        QTest::addColumn<QList<float>>("samples");
        QTest::addColumn<double>("rms");
        QTest::addColumn<double>("peak");
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("full-scale square") << QList<float>{1.0f, -1.0f, 1.0f, -1.0f} << 0.0 << 0.0;
        QTest::newRow("half-scale square") << QList<float>{0.5f, -0.5f} << -6.0206 << -6.0206;
        QTest::newRow("one click in silence") << QList<float>{0.0f, 0.0f, 0.0f, -0.5f} << -12.0412 << -6.0206;
        QTest::newRow("silence") << QList<float>{0.0f, 0.0f} << -inf << -inf;
        QTest::newRow("empty") << QList<float>{} << -inf << -inf;
    }

    void measuresLevels()
    {
        QFETCH(QList<float>, samples);
        QFETCH(double, rms);
        QFETCH(double, peak);
        const std::vector<float> v(samples.begin(), samples.end());
        // The equality comes first for the silent rows: infinity minus infinity is NaN, and a
        // comparison with NaN is false, so the tolerance alone would reject a correct result.
        const auto near = [](double a, double b) { return a == b || std::abs(a - b) < LevelToleranceDb; };
        QVERIFY2(near(RmsDbfs(v), rms), qPrintable(QString::number(RmsDbfs(v))));
        QVERIFY2(near(PeakDbfs(v), peak), qPrintable(QString::number(PeakDbfs(v))));
    }

    void measuresASineAtThreeDbBelowItsPeak()
    {
        // One second holds 1000 whole periods, so no part of a period shifts the mean square. The
        // level expected is 0.5's -6.02 dB less the 3.01 dB between a sine's peak and its RMS.
        const std::vector<float> sine = MakeTone(1000.0, Tone{{0.5}}, 1.0);
        QVERIFY(std::abs(RmsDbfs(sine) - (-6.0206 - 3.0103)) < LevelToleranceDb);
    }

    void findsTheOnset_data()
    {
        QTest::addColumn<QList<float>>("samples");
        QTest::addColumn<double>("threshold");
        QTest::addColumn<int>("onset");   // -1 for none
        // -20 dBFS is an amplitude of 0.1: in the next row 0.001 is passed over and the onset is
        // the 0.2 at index 3, not the louder 0.9 after it. The sample's magnitude counts, so a
        // negative swing is an onset as well.
        QTest::newRow("first sample") << QList<float>{0.5f, 0.0f} << -20.0 << 0;
        QTest::newRow("after silence") << QList<float>{0.0f, 0.001f, 0.0f, 0.2f, 0.9f} << -20.0 << 3;
        QTest::newRow("negative swing") << QList<float>{0.0f, -0.2f} << -20.0 << 1;
        QTest::newRow("exactly at the threshold") << QList<float>{0.0f, 0.5f} << -6.0206 << 1;
        QTest::newRow("never reached") << QList<float>{0.0f, 0.05f, -0.05f} << -20.0 << -1;
        QTest::newRow("empty") << QList<float>{} << -20.0 << -1;
    }

    void findsTheOnset()
    {
        QFETCH(QList<float>, samples);
        QFETCH(double, threshold);
        QFETCH(int, onset);
        const std::vector<float> v(samples.begin(), samples.end());
        // An onset at index 0 is a proper result, so the optional itself must be tested and not
        // its value; the rows use -1 for an empty one.
        const auto found = FindOnset(v, threshold);
        if (onset < 0)
            QVERIFY(!found);
        else
            QCOMPARE(found, std::optional<std::size_t>(static_cast<std::size_t>(onset)));
    }

    // A piano-like tone whose partials decay alike: each measure against what the tone was
    // made of. (Its neighbour steps are left to the recordings' tests, which have real notes.)
    void measuresANote_data()
    {
        QTest::addColumn<double>("hz");
        QTest::addColumn<QList<double>>("partials");
        QTest::addColumn<double>("decaySeconds");
        QTest::addColumn<double>("inharmonicity");
        QTest::addColumn<double>("leadSeconds");   // silence before the onset

        // Each row gives eight partials because MeasureNote returns nothing for a note that lacks
        // one of its first eight.
        QTest::newRow("bright, slow") << 164.81 << QList<double>{0.2, 0.25, 0.07, 0.05, 0.02, 0.03, 0.01, 0.02} << 0.9 << 0.0 << 0.0;
        QTest::newRow("dull, fast") << 329.63 << QList<double>{0.4, 0.06, 0.04, 0.01, 0.01, 0.005, 0.004, 0.002} << 0.3 << 0.0 << 0.0;
        QTest::newRow("stretched partials") << 220.0 << QList<double>{0.3, 0.1, 0.05, 0.04, 0.03, 0.02, 0.02, 0.01} << 0.6 << 0.0004 << 0.0;
        // Measured from the onset, not from the file's start.
        QTest::newRow("after silence") << 246.94 << QList<double>{0.3, 0.03, 0.1, 0.02, 0.02, 0.01, 0.01, 0.01} << 0.5 << 0.0 << 0.4;
    }

    void measuresANote()
    {
        QFETCH(double, hz);
        QFETCH(QList<double>, partials);
        QFETCH(double, decaySeconds);
        QFETCH(double, inharmonicity);
        QFETCH(double, leadSeconds);
        // Zeros ahead of the tone. The expected values below do not depend on them, so the row
        // with a lead passes only if the measuring windows are counted from the onset.
        std::vector<float> signal(static_cast<std::size_t>(leadSeconds * Rate));
        // 1.5 s reaches past the end of the late decay's window at 1.4 s; a shorter tone would
        // give no measurement at all.
        const std::vector<float> tone = MakeTone(hz, Tone{partials, decaySeconds, inharmonicity}, 1.5);
        signal.insert(signal.end(), tone.begin(), tone.end());

        // Brightness is the mean of the partials' places in multiples of f0, weighted by
        // amplitude. For the "after silence" row the weighted sum is 1.05 and the amplitudes add
        // up to 0.5, giving 2.1. All partials fade alike, so the same value holds for any stretch
        // of the tone.
        double weighted = 0.0;
        double total = 0.0;
        for (int n = 1; n <= partials.size(); ++n) {
            weighted += partials[n - 1] * n * std::sqrt(1.0 + inharmonicity * (n * n - 1));
            total += partials[n - 1];
        }
        const auto m = MeasureNote(signal, Rate, hz);
        QVERIFY(m);
        const auto check = [&m](MeasureRow row, double expected, double tolerance) {
            const double found = m->values[row];
            // Written as a negated comparison so that NaN, the value of a row that has none, fails
            // too. QFAIL returns from the lambda, not from the test, so the checks after a failed
            // one still run and report.
            if (!(std::abs(found - expected) <= tolerance))
                QFAIL(qPrintable(QStringLiteral("%1: found %2, expected %3")
                                     .arg(QString::fromUtf8(NoteMeasures[row].name.data(), qsizetype(NoteMeasures[row].name.size())))
                                     .arg(found).arg(expected)));
        };
        // Counts on Partial2 to Partial8 being consecutive in MeasureRow: n = 8 gives Partial8,
        // and a ninth amplitude would be checked against PartialsTogether. A partial of 0.03 over
        // a fundamental of 0.3 is expected at -20 dB.
        for (int n = 2; n <= partials.size(); ++n)
            check(MeasureRow(Partial2 + n - 2), DbfsOfAmplitude(partials[n - 1] / partials[0]), HarmonicToleranceDb);
        check(SustainBrightness, weighted / total, CentroidTolerance);
        // Negative, as the decay rows are slopes of a falling level. One exponential governs the
        // whole tone, so single partials and the total level, early and late, must all show this
        // slope, and the ratio of early to late decay must be 1.
        const double decay = -DbPerNeper / decaySeconds;
        for (MeasureRow row : {FundamentalEarlyDecay, Partial2EarlyDecay, Partial3EarlyDecay, LevelEarlyDecay, LevelLateDecay})
            check(row, decay, DecayToleranceDbPerSecond);
        QCOMPARE(m->beatNotches, 0);   // nothing beats
        QVERIFY2(std::abs(m->earlyOverLateDecay - 1.0) < DecayRatioTolerance, qPrintable(QString::number(m->earlyOverLateDecay)));
        QVERIFY2(std::abs(m->onsetSeconds - leadSeconds) < OnsetToleranceSeconds, qPrintable(QString::number(m->onsetSeconds)));
    }

    // Partials up to 8 kHz, stretched as a stiff string's or not, one of them missing: each found,
    // or placed, where the tone has (or would have) it.
    void findsThePartialsOfAStiffString_data()
    {
        // The stretch soon outgrows the search. In the mi4 row partial 20 lies near 7572 Hz,
        // almost 980 Hz above 20 f0, while PartialFrequencies looks only a quarter of f0, about 82
        // Hz, either side. It arrives there because the partials already found refine the fit for
        // the next place.
        QTest::addColumn<double>("hz");
        QTest::addColumn<double>("inharmonicity");
        QTest::addColumn<int>("missing");   // the partial left out of the tone, 0 for none
        QTest::newRow("harmonic, mi3") << 164.81 << 0.0 << 0;
        QTest::newRow("stretched, mi3") << 164.81 << 0.0004 << 0;
        QTest::newRow("stretched, mi4, the 9th missing") << 329.63 << 0.0008 << 9;
    }

    void findsThePartialsOfAStiffString()
    {
        QFETCH(double, hz);
        QFETCH(double, inharmonicity);
        QFETCH(int, missing);
        QList<double> amplitudes;
        // A missing partial keeps its slot with amplitude 0, so those after it keep their numbers
        // and the count still matches. In the mi4 row the 9th has to be placed by the fit near
        // 3060 Hz, not at the harmonic 2967 Hz.
        for (int n = 1; n * hz * std::sqrt(1.0 + inharmonicity * (n * n - 1)) < GapsTaperToHz; ++n)
            amplitudes.push_back(n == missing ? 0.0 : 0.3 / n);
        const std::vector<float> tone = MakeTone(hz, Tone{amplitudes, 0.0, inharmonicity}, 0.5);
        // The limit equals the one the amplitudes were generated up to, which is what makes the
        // two counts comparable.
        const std::vector<double> found = PartialFrequencies(WindowedSpectrum(tone, Rate), hz, GapsTaperToHz);
        QCOMPARE(found.size(), static_cast<std::size_t>(amplitudes.size()));
        for (std::size_t i = 0; i < found.size(); ++i) {
            const double n = static_cast<double>(i + 1);
            const double expected = n * hz * std::sqrt(1.0 + inharmonicity * (n * n - 1.0));
            QVERIFY2(std::abs(found[i] - expected) < PartialPlaceToleranceHz,
                     qPrintable(QStringLiteral("partial %1 at %2 Hz, expected %3 Hz").arg(n).arg(found[i]).arg(expected)));
        }
    }

    // A decaying stiff-string tone in white noise, its gaps lowered: the strike and the time
    // before it untouched sample for sample, the partials at their level, the noise in the gaps'
    // middles lowered by the gain, the noise above the partials left as it was.
    void lowersOnlyTheGapsBetweenThePartialsPastTheStrike_data()
    {
        QTest::addColumn<double>("hz");
        QTest::addColumn<double>("gainDb");
        // At mi3 the mask's kept stretch is set by the main lobe, 2.5 bins of 10.77 Hz or 26.9 Hz,
        // which is more than 0.12 of the gap, 19.8 Hz; full lowering starts about 46 Hz from a
        // partial. At mi4 the proportion takes over, with 0.12 of the gap being about 39.6 Hz.
        QTest::newRow("mi3, the narrowest gaps") << 164.81 << -8.0;
        QTest::newRow("mi4") << 329.63 << -8.0;
        QTest::newRow("la3, deeper") << 220.0 << -12.0;
    }

    void lowersOnlyTheGapsBetweenThePartialsPastTheStrike()
    {
        QFETCH(double, hz);
        QFETCH(double, gainDb);
        constexpr double Inharmonicity = 0.0004;
        constexpr std::size_t Lead = Rate / 10;   // silence before the onset
        // The lowering starts one frame, 93 ms, after the onset and takes another 30 ms to fade
        // in, so from 0.3 s on it is at full strength. The end stays inside the 1.5 s tone.
        constexpr double From = 0.3, To = 1.3;    // past the lowering's fade-in, in seconds from the onset
        constexpr double AboveFromHz = 10000.0, AboveToHz = 15000.0;
        constexpr double TaperCheckHz = 7000.0;   // near the top of the taper ...
        constexpr double TaperedAtMost = 0.25;    // ... at most a quarter of the gain in dB is left
        std::vector<float> before(Lead, 0.0f);
        const std::vector<float> tone = MakeTone(hz, Tone{{0.3, 0.2, 0.1, 0.08, 0.05, 0.04, 0.03, 0.02}, 2.0, Inharmonicity}, 1.5);
        before.insert(before.end(), tone.begin(), tone.end());
        std::mt19937 random(1);
        std::normal_distribution<float> white(0.0f, static_cast<float>(NoiseAmplitude));
        // The noise starts with the tone, so the lead stays at exact zeros, and a lowering that
        // spread ahead of the onset would show there at once.
        for (std::size_t i = Lead; i < before.size(); ++i)
            before[i] += white(random);
        // One second from 0.3 s after the onset, the same stretch whose spectra are compared
        // below.
        const std::span<const float> sustain = std::span<const float>(before).subspan(Lead + Rate * 3 / 10, Rate);
        // Eight partials sound, but the list runs on to 8 kHz. The further ones are placed by the
        // fit where no peak stands out of the noise, and so the mask also covers gaps that hold
        // noise alone.
        const std::vector<double> partials = PartialFrequencies(WindowedSpectrum(sustain, Rate), hz, GapsTaperToHz);
        // LowerBetweenPartials works in place, so the untouched signal is kept for comparison.
        std::vector<float> after = before;
        LowerBetweenPartials(after, Rate, partials, gainDb, Lead);

        // An exact comparison, not one within a tolerance: up to onset + GapsFrameSamples the
        // function must not write at all. Passing these samples through the transform and back,
        // even unmasked, could already change their last bits.
        QVERIFY(std::equal(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(Lead + GapsFrameSamples), after.begin()));
        const auto stretch = [](const std::vector<float>& s) {
            return WindowedSpectrum(std::span<const float>(s).subspan(Lead + static_cast<std::size_t>(From * Rate),
                                                                      static_cast<std::size_t>((To - From) * Rate)),
                                    Rate);
        };
        // Both spectra come from the same stretch and length, so their bins line up and one binHz
        // serves for both.
        const MagnitudeSpectrum was = stretch(before);
        const MagnitudeSpectrum is = stretch(after);
        for (std::size_t p = 0; p < 8; ++p) {
            // Both levels are read at the places found before the lowering, so a change here is
            // one of level and not of a partial found somewhere else.
            const double change = *PartialLevelDb(is, partials[p]) - *PartialLevelDb(was, partials[p]);
            QVERIFY2(std::abs(change) < KeptLevelToleranceDb, qPrintable(QStringLiteral("partial %1 by %2 dB").arg(p + 1).arg(change)));
        }
        // The median power over a band of bins, in dB, before and after.
        const auto change = [&was, &is](double fromHz, double toHz) {
            // The median, unlike the mean, is hardly moved by a few strong bins leaking from a
            // partial. Scaling noise by a factor scales its median alike, so the difference in dB
            // is the gain itself. Both end bins are included, so a band is never empty as long as
            // toHz is not below fromHz.
            std::vector<double> a, b;
            for (auto k = static_cast<std::size_t>(fromHz / was.binHz); k <= static_cast<std::size_t>(toHz / was.binHz); ++k) {
                a.push_back(was.magnitude[k]);
                b.push_back(is.magnitude[k]);
            }
            std::nth_element(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(a.size() / 2), a.end());
            std::nth_element(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(b.size() / 2), b.end());
            return DbfsOfAmplitude(b[b.size() / 2]) - DbfsOfAmplitude(a[a.size() / 2]);
        };
        for (std::size_t p = 0; p + 1 < 8; ++p) {
            // The band reaches a fifth of the gap either side of its middle and so stays 0.3 of
            // the gap away from both partials, just inside the 0.28 from which the mask lowers
            // fully. A wider band would take in the mask's slope and read less than the full gain.
            const double middle = (partials[p] + partials[p + 1]) / 2.0, quarter = (partials[p + 1] - partials[p]) / 5.0;
            const double lowered = change(middle - quarter, middle + quarter);
            // The full gain can be expected here because the eighth partial lies below 2.7 kHz
            // even for mi4, under the 4 kHz where the taper begins.
            QVERIFY2(std::abs(lowered - gainDb) < GapGainToleranceDb,
                     qPrintable(QStringLiteral("gap %1-%2 by %3 dB").arg(p + 1).arg(p + 2).arg(lowered)));
        }
        // Tapered off towards the top of the partials, untouched above them.
        const auto top = std::find_if(partials.begin(), partials.end(), [](double f) { return f > TaperCheckHz; });
        // The gap to be measured needs an upper partial as well, and the next line reads it.
        QVERIFY(top + 1 < partials.end());
        // At 7 kHz the taper leaves 0.146 of the mask's depth. For a gain of -8 dB the mask takes
        // 0.602 * 0.146 = 0.088 of the amplitude, a change of about -0.8 dB where the check allows
        // down to -2 dB.
        const double nearTop = change(*top + (*(top + 1) - *top) * 0.3, *top + (*(top + 1) - *top) * 0.7);
        QVERIFY2(nearTop > gainDb * TaperedAtMost, qPrintable(QStringLiteral("gap above %1 Hz by %2 dB").arg(*top).arg(nearTop)));
        // GapDepth is 0 above the last partial, so nothing is subtracted there and the noise must
        // keep its level.
        QVERIFY2(std::abs(change(AboveFromHz, AboveToHz)) < KeptLevelToleranceDb, qPrintable(QString::number(change(AboveFromHz, AboveToHz))));
    }

    // A full-scale 1 kHz sine reads -3.01 LUFS (ITU-R BS.1770), half as loud 6 dB less.
    void measuresLoudnessAsBs1770_data()
    {
        QTest::addColumn<double>("amplitude");
        QTest::addColumn<double>("lufs");
        // Halving the amplitude takes off 6.02 dB, so the second row shows that the reading
        // follows the level and does not merely match at one point.
        QTest::newRow("full scale") << 1.0 << -3.01;
        QTest::newRow("half") << 0.5 << -3.01 - 6.02;
    }

    void measuresLoudnessAsBs1770()
    {
        QFETCH(double, amplitude);
        QFETCH(double, lufs);
        std::vector<float> sine(Rate * 2, 0.0f);
        AddSine(sine, 1000.0, amplitude);
        QVERIFY2(std::abs(LoudnessLufs(sine, Rate) - lufs) < LoudnessToleranceDb, qPrintable(QString::number(LoudnessLufs(sine, Rate))));
    }

    void measuresNothingWithoutANote_data()
    {
        QTest::addColumn<QList<float>>("samples");
        QTest::addColumn<double>("seconds");   // a tone this long follows the samples
        // The tone has zero length in this row, so the signal stays silent and has no onset.
        QTest::newRow("silence") << QList<float>(Rate * 2, 0.0f) << 0.0;
        QTest::newRow("ends before the late decay window") << QList<float>{} << LateDecayToSeconds - 0.01;
        // The whole signal lasts 2.4 s, well past the 1.4 s at which the window ends. Only a
        // length counted from the onset can refuse it.
        QTest::newRow("onset too late for the late decay window") << QList<float>(Rate, 0.0f) << LateDecayToSeconds;
    }

    void measuresNothingWithoutANote()
    {
        QFETCH(QList<float>, samples);
        QFETCH(double, seconds);
        std::vector<float> signal(samples.begin(), samples.end());
        // All eight partials are present at the pitch asked for, so a refusal comes from the
        // missing onset or the length and not from a missing partial.
        const std::vector<float> tone = MakeTone(220.0, Tone{{0.3, 0.1, 0.05, 0.03, 0.02, 0.02, 0.01, 0.01}, 0.5}, seconds);
        signal.insert(signal.end(), tone.begin(), tone.end());
        QVERIFY(!MeasureNote(signal, Rate, 220.0));
    }

    void averagesChannelsToMono()
    {
        // Two stereo frames and half a frame that is dropped.
        const QByteArray bytes = S16({16384, -16384, -32768, -32768, 1000});
        // Ten bytes hold two frames of 4 bytes and 2 left over. The first frame averages 16384 and
        // -16384 to 0; the second gives -32768 / 32768 = -1. Read as one channel, the first 4
        // bytes are two samples, 0.5 and -0.5.
        const std::vector<float> mono = MonoFromS16(bytes.constData(), static_cast<std::size_t>(bytes.size()), 2);
        QCOMPARE(mono, (std::vector<float>{0.0f, -1.0f}));
        const std::vector<float> single = MonoFromS16(bytes.constData(), 4, 1);
        QCOMPARE(single, (std::vector<float>{0.5f, -0.5f}));
    }

    void readsSixteenBitPcm_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("channels");
        QTest::addColumn<QList<float>>("mono");

        // The first frame averages to (16384 + 0) / 2 = 8192, or 0.25 of full scale. Unequal
        // channels show that both are read, not just the left one.
        const QByteArray stereo = S16({16384, 0, -16384, -16384});
        QTest::newRow("stereo") << Riff(Chunk("fmt ", FmtBody(1, 2, 16)) + Chunk("data", stereo)) << 2
                                << QList<float>{0.25f, -0.5f};
        // A RIFF chunk of odd length is followed by a pad byte that its length does not count. A
        // reader that skips just the 3 bytes of "abc" would look for the data chunk one byte too
        // early.
        QTest::newRow("odd-sized chunk before the data")
            << Riff(Chunk("fmt ", FmtBody(1, 1, 16)) + Chunk("LIST", "abc") + Chunk("data", S16({8192, -32768})))
            << 1 << QList<float>{0.25f, -1.0f};
        // WAVE_FORMAT_EXTENSIBLE whose sub-format GUID starts with the PCM tag.
        const QByteArray extensible = FmtBody(0xFFFE, 1, 16) + Le16(22) + Le16(16) + Le32(4) + Le16(1) +
                                      QByteArray::fromHex("000000001000800000aa00389b71");
        // The 22 counts the extension bytes after it: 2 for the valid bits, 4 for the channel mask
        // and 16 for the GUID.
        QTest::newRow("extensible PCM") << Riff(Chunk("fmt ", extensible) + Chunk("data", S16({-8192})))
                                        << 1 << QList<float>{-0.25f};
        // Cut short, as a file being written is: what is there reads, as the program plays it.
        QTest::newRow("truncated data") << Riff(Chunk("fmt ", FmtBody(1, 1, 16)) + Chunk("data", S16({8192, -32768}))).chopped(2)
                                        << 1 << QList<float>{0.25f};
    }

    void readsSixteenBitPcm()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, channels);
        QFETCH(QList<float>, mono);
        QTemporaryDir dir;
        const QString path = WriteFixture(dir, file);

        std::string error;
        const auto pcm = ReadWav(path.toStdString(), &error);
        QVERIFY2(pcm, error.c_str());
        QCOMPARE(pcm->sampleRate, Rate);
        QCOMPARE(pcm->channels, channels);
        QCOMPARE(pcm->bitsPerSample, 16);
        // Exact equality is right here, since all the expected values are fractions that a float
        // holds without rounding.
        QCOMPARE(pcm->mono, std::vector<float>(mono.begin(), mono.end()));
        // Interleaved keeps the channels apart, so it has one value for each channel of each
        // frame: the stereo row's two frames give four.
        QCOMPARE(pcm->interleaved.size(), mono.size() * static_cast<std::size_t>(channels));
    }

    // What the recordings maker writes reads back sample for sample, gain applied and
    // clipped at full scale.
    void writtenWavReadsBack_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<double>("gain");
        QTest::newRow("mono") << 1 << 1.0;
        QTest::newRow("stereo") << 2 << 1.0;
        QTest::newRow("mono, doubled and clipped") << 1 << 2.0;
    }

    void writtenWavReadsBack()
    {
        QFETCH(int, channels);
        QFETCH(double, gain);
        // Six samples divide into whole frames for one channel and for two, and each value is a
        // multiple of 1 / 32768, so 16 bits hold it without rounding.
        const std::vector<float> samples = {0.25f, -0.5f, 0.75f, -1.0f, 0.0f, 0.125f};
        QTemporaryDir dir;
        const std::string file = EncodeWav(samples, {SampleEncoding::Signed16, Rate, channels}, gain);
        const auto pcm = ReadWav(WriteFixture(dir, QByteArray::fromStdString(file)).toStdString());
        QVERIFY(pcm);
        QCOMPARE(pcm->sampleRate, Rate);
        QCOMPARE(pcm->channels, channels);
        QCOMPARE(pcm->interleaved.size(), samples.size());
        constexpr double LargestBelowFullScale = 32767.0 / 32768.0;
        // Sixteen bits reach from -32768 to 32767, so clipping is uneven: doubled, 0.75 stops one
        // step under 1.0, while -1.0 stops at exactly -1.0.
        for (std::size_t i = 0; i < samples.size(); ++i)
            QCOMPARE(pcm->interleaved[i], float(std::clamp(samples[i] * gain, -1.0, LargestBelowFullScale)));
    }

    // Every encoding's header describes its file: the RIFF and data lengths, the pad byte
    // after odd data, and the longer "fmt " and "fact" of float and many-channel files.
    void headerDescribesItsFile_data()
    {
        QTest::addColumn<int>("encoding");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("headerBytes");
        QTest::addColumn<int>("bytesPerSample");
        // Plain is 12 bytes of RIFF and WAVE, 24 of "fmt " and 8 of the data chunk's header. Float
        // adds 2 bytes to "fmt " and a 12-byte "fact" chunk; Extensible has a 48-byte "fmt " chunk
        // and the same "fact", 12 + 48 + 12 + 8 = 80.
        constexpr int Plain = 44, Float = 58, Extensible = 80;
        QTest::newRow("8-bit") << int(SampleEncoding::Unsigned8) << 1 << Plain << 1;
        QTest::newRow("16-bit stereo") << int(SampleEncoding::Signed16) << 2 << Plain << 2;
        QTest::newRow("24-bit") << int(SampleEncoding::Signed24) << 1 << Plain << 3;
        QTest::newRow("float") << int(SampleEncoding::Float32) << 1 << Float << 4;
        QTest::newRow("16-bit, six channels") << int(SampleEncoding::Signed16) << 6 << Extensible << 2;
    }

    void headerDescribesItsFile()
    {
        QFETCH(int, encoding);
        QFETCH(int, channels);
        QFETCH(int, headerBytes);
        QFETCH(int, bytesPerSample);
        // Three frames make the data odd for one channel of 8 bits (3 bytes) or 24 bits (9 bytes),
        // so those rows need the pad byte.
        const std::vector<float> samples(std::size_t(3 * channels), 0.5f);
        const std::string file = EncodeWav(samples, {SampleEncoding(encoding), Rate, channels});
        const auto field = [&file](std::size_t at) {
            std::uint32_t value = 0;
            // Goes from the highest byte down to rebuild a little-endian number. Without the cast
            // to unsigned char, a byte of 0x80 or more could be sign-extended and spoil the bits
            // above it.
            for (int i = 3; i >= 0; --i)
                value = value << 8 | static_cast<unsigned char>(file[at + std::size_t(i)]);
            return value;
        };
        const auto dataBytes = std::uint32_t(samples.size()) * std::uint32_t(bytesPerSample);
        QCOMPARE(file.substr(0, 4), std::string("RIFF"));
        // The RIFF length leaves out its own 8 bytes but counts the pad byte, whereas the data
        // length does not. For 8-bit mono the data field is 3, the file 44 + 3 + 1 = 48 bytes and
        // this field 40.
        QCOMPARE(field(4), std::uint32_t(file.size() - 8));
        QCOMPARE(file.substr(std::size_t(headerBytes) - 8, 4), std::string("data"));
        QCOMPARE(field(std::size_t(headerBytes) - 4), dataBytes);
        QCOMPARE(file.size(), std::size_t(headerBytes) + dataBytes + (dataBytes & 1));
    }

    void refusesWhatItCannotRead_data()
    {
        QTest::addColumn<QByteArray>("file");
        const QByteArray samples = S16({1, 2});
        QTest::newRow("8-bit PCM") << Riff(Chunk("fmt ", FmtBody(1, 1, 8)) + Chunk("data", samples));
        // Doubled to 8 bytes, so the data is two whole 32-bit samples and the format is what has
        // to be refused.
        QTest::newRow("float") << Riff(Chunk("fmt ", FmtBody(3, 1, 32)) + Chunk("data", samples + samples));
        QTest::newRow("not RIFF") << QByteArray("OggS and then some bytes");
        // The explicit length is needed: built from the literal alone, the array would stop at the
        // first zero byte, after 5 bytes, and no longer test the form type.
        QTest::newRow("RIFF but not WAVE") << QByteArray("RIFF\x04\0\0\0AVI ", 12);
        QTest::newRow("no data chunk") << Riff(Chunk("fmt ", FmtBody(1, 1, 16)));
        QTest::newRow("data before format") << Riff(Chunk("data", samples) + Chunk("fmt ", FmtBody(1, 1, 16)));
        // A frame of no channels has no bytes, so the data could not be divided into frames.
        QTest::newRow("no channels") << Riff(Chunk("fmt ", FmtBody(1, 0, 16)) + Chunk("data", samples));
        QTest::newRow("empty file") << QByteArray();
    }

    void refusesWhatItCannotRead()
    {
        QFETCH(QByteArray, file);
        QTemporaryDir dir;
        const QString path = WriteFixture(dir, file);

        std::string error;
        QVERIFY(!ReadWav(path.toStdString(), &error));
        QVERIFY(!error.empty());
        // Naming the file in the message lets a tool that reads many recordings say which one it
        // could not use.
        QVERIFY2(error.find(path.toStdString()) != std::string::npos, error.c_str());
    }

    void refusesAMissingFile()
    {
        std::string error;
        QVERIFY(!ReadWav("/nonexistent/fixture.wav", &error));
        QVERIFY2(error.find("/nonexistent/fixture.wav") != std::string::npos, error.c_str());
        // The error string is optional, and a failure without one must still return normally.
        QVERIFY(!ReadWav("/nonexistent/fixture.wav"));  // no error string wanted
    }
};

// Runs the tests without creating an application object, so a test added here cannot count on an
// event loop. The moc output is included after the class because Q_OBJECT stands in a .cpp file.
QTEST_APPLESS_MAIN(AudioAnalysisTests)
#include "audio_analysis_tests.moc"
