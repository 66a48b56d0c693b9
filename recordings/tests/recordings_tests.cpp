// The recordings that the build puts beside the program: in tune, in the agreed format,
// starting at once, about two seconds long, faded out, all equally loud with headroom, voiced
// alike (every measure a listener could tell neighbours apart by steps by less than it can
// notice: analysis/note_measures.h), and still a piano's sound, so that only the pitch tells
// them apart.
#include "analysis/audio_analysis.h"
#include "analysis/note_measures.h"
#include "exercise/note_catalogue.h"

#include <QtTest>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

using namespace brelsamo;
using namespace brelsamo::analysis;

namespace {

constexpr int ExpectedRate = 44100;
constexpr int ExpectedBits = 16;
constexpr double PitchToleranceCents = 1.0;    // of equal temperament, A4 = 440 Hz
constexpr double MaxOnsetSeconds = 0.005;
constexpr double ExpectedSeconds = 2.0;
constexpr double LengthToleranceSeconds = 0.1;
constexpr double HeldUntilSeconds = 1.4;       // still sounding here: the note is held, not cut
constexpr double HeldWindowSeconds = 0.1;
constexpr double HeldWithinDb = 40.0;          // of the first 500 ms
constexpr double HeldReferenceSeconds = 0.5;
constexpr double TailSeconds = 0.005;
constexpr double TailCeilingDbfs = -60.0;      // the last 5 ms: no click at the end
constexpr double LoudnessSpreadDb = 0.5;       // BS.1770
constexpr double PeakLimitDbfs = -1.0;
constexpr double MinEarlyOverLateDecay = 1.3;  // the median: a piano's prompt sound decays faster than its aftersound

// The noise between the partials (NoteMeasurement::noiseDb, dB under the fundamental) that each
// note may have: what the recordings before this voicing had, each note rendered from its own key
// of the SoundFont, plus the 3 dB more that a listener does not hear as a noisier piano.
constexpr double NoiseAllowanceDb = 3.0;
constexpr std::array<double, NoteCount> EarlierNoiseDb{-64.9, -65.6, -66.4, -62.6, -63.7, -64.7, -65.8,
                                                       -58.4, -59.6, -60.9, -62.3, -71.3, -72.1};
constexpr double NoiseStepDb = PartialBoundDb;  // from note to note, no more than a partial's level may step

std::size_t Samples(double seconds) { return static_cast<std::size_t>(seconds * ExpectedRate); }

QString PathOf(NoteIndex note)
{
    return QDir(QStringLiteral(BRELSAMO_PROGRAM_DIR)).filePath(QString::fromLatin1(FindNote(note)->SoundFile));
}

std::optional<Pcm> Load(NoteIndex note)
{
    std::string error;
    auto pcm = ReadWav(PathOf(note).toStdString(), &error);
    if (!pcm)
        qWarning("%s", error.c_str());
    return pcm;
}

std::string NameOf(NoteIndex note) { return DecodeForDisplay(FindNote(note)->LatinName); }

// Every note's measures, taken once; nullopt for a note that cannot be read or measured.
const std::array<std::optional<NoteMeasurement>, NoteCount>& Measurements()
{
    static const auto measurements = [] {
        std::array<std::optional<NoteMeasurement>, NoteCount> all;
        for (NoteIndex n = FirstNote; n <= LastNote; ++n)
            if (const auto pcm = Load(n))
                all[static_cast<std::size_t>(n - FirstNote)] = MeasureNote(pcm->mono, pcm->sampleRate, FrequencyOfMidiKey(MidiKey(n)));
        return all;
    }();
    return measurements;
}

void AddNoteRows()
{
    QTest::addColumn<int>("note");
    for (NoteIndex n = FirstNote; n <= LastNote; ++n)
        QTest::newRow(FindNote(n)->SoundFile.data()) << n;
}

}  // namespace

class RecordingsTests : public QObject {
    Q_OBJECT

private slots:
    void isSixteenBitPcmAt44k_data() { AddNoteRows(); }
    void isSixteenBitPcmAt44k()
    {
        QFETCH(int, note);
        const auto pcm = Load(note);   // refuses anything but RIFF WAVE with 16-bit PCM
        QVERIFY(pcm);
        QCOMPARE(pcm->sampleRate, ExpectedRate);
        QCOMPARE(pcm->bitsPerSample, ExpectedBits);
        QVERIFY2(pcm->channels == 1 || pcm->channels == 2, qPrintable(QString::number(pcm->channels)));
    }

    void holdsItsNoteInTune_data() { AddNoteRows(); }
    void holdsItsNoteInTune()
    {
        QFETCH(int, note);
        const auto pcm = Load(note);
        QVERIFY(pcm);
        const double expected = FrequencyOfMidiKey(MidiKey(note));
        const double found = HeldPitch(pcm->mono, pcm->sampleRate);   // the measure the maker tunes by
        const double cents = CentsFrom(found, expected);
        qInfo("%-12s MIDI %d  expected %8.3f Hz  found %8.3f Hz  %+.2f cents", FindNote(note)->SoundFile.data(),
              MidiKey(note), expected, found, cents);
        QVERIFY2(std::abs(cents) <= PitchToleranceCents, qPrintable(QStringLiteral("%1 cents").arg(cents)));
        QCOMPARE(NearestNote(found), note);
    }

    void startsAtTheOnset_data() { AddNoteRows(); }
    void startsAtTheOnset()
    {
        QFETCH(int, note);
        const auto pcm = Load(note);
        QVERIFY(pcm);
        const double threshold = PeakDbfs(pcm->mono) - OnsetBelowPeakDb;
        const auto onset = NoteOnset(pcm->mono);
        QVERIFY(onset);
        QVERIFY2(*onset <= Samples(MaxOnsetSeconds), qPrintable(QStringLiteral("onset at sample %1").arg(*onset)));
        // The file begins before the note, not in the middle of its attack.
        QVERIFY(DbfsOfAmplitude(std::abs(pcm->mono.front())) < threshold);
    }

    void holdsThenFadesToTrueSilence_data() { AddNoteRows(); }
    void holdsThenFadesToTrueSilence()
    {
        QFETCH(int, note);
        const auto pcm = Load(note);
        QVERIFY(pcm);
        const double seconds = static_cast<double>(pcm->mono.size()) / pcm->sampleRate;
        QVERIFY2(std::abs(seconds - ExpectedSeconds) <= LengthToleranceSeconds, qPrintable(QString::number(seconds)));

        const auto held = std::span(pcm->mono).subspan(Samples(HeldUntilSeconds), Samples(HeldWindowSeconds));
        QVERIFY(RmsDbfs(held) > RmsDbfs(std::span(pcm->mono).first(Samples(HeldReferenceSeconds))) - HeldWithinDb);

        const std::span<const float> all(pcm->interleaved);
        for (int c = 0; c < pcm->channels; ++c)
            QCOMPARE(all[all.size() - 1 - static_cast<std::size_t>(c)], 0.0f);
        const std::size_t tail = Samples(TailSeconds) * static_cast<std::size_t>(pcm->channels);
        QVERIFY2(PeakDbfs(all.last(tail)) <= TailCeilingDbfs, qPrintable(QString::number(PeakDbfs(all.last(tail)))));
    }

    void peaksStayBelowTheLimit_data() { AddNoteRows(); }
    void peaksStayBelowTheLimit()
    {
        QFETCH(int, note);
        const auto pcm = Load(note);
        QVERIFY(pcm);
        const double peak = PeakDbfs(pcm->interleaved);   // every channel, not the downmix
        QVERIFY2(peak <= PeakLimitDbfs, qPrintable(QStringLiteral("%1 dBFS").arg(peak)));
    }

    void allAreEquallyLoud()
    {
        double quietest = std::numeric_limits<double>::infinity();
        double loudest = -quietest;
        for (NoteIndex n = FirstNote; n <= LastNote; ++n) {
            const auto pcm = Load(n);
            QVERIFY(pcm);
            const double loudness = NoteLoudnessLufs(pcm->mono, pcm->sampleRate);
            quietest = std::min(quietest, loudness);
            loudest = std::max(loudest, loudness);
        }
        QVERIFY2(loudest - quietest <= LoudnessSpreadDb, qPrintable(QStringLiteral("spread %1 dB").arg(loudest - quietest)));
    }

    // Every measure, between every pair of neighbours (measure_recordings prints them all).
    void neighboursDifferOnlyInPitch_data()
    {
        QTest::addColumn<int>("lower");
        QTest::addColumn<int>("row");
        for (std::size_t r = 0; r < MeasureCount; ++r)
            for (NoteIndex n = FirstNote; n < LastNote; ++n)
                QTest::addRow("%s, %s to %s", std::string(NoteMeasures[r].name).c_str(), NameOf(n).c_str(),
                              NameOf(n + 1).c_str())
                    << n << static_cast<int>(r);
    }
    void neighboursDifferOnlyInPitch()
    {
        QFETCH(int, lower);
        QFETCH(int, row);
        const auto& below = Measurements()[static_cast<std::size_t>(lower - FirstNote)];
        const auto& above = Measurements()[static_cast<std::size_t>(lower + 1 - FirstNote)];
        QVERIFY(below && above);
        const auto r = static_cast<std::size_t>(row);
        const double step = NeighbourStep(r, *below, *above);
        const NoteMeasure& measure = NoteMeasures[r];
        const QString values = measure.step == StepKind::PartialsRms
                                   ? QString()
                                   : QStringLiteral("%1 to %2 %3, ").arg(below->values[r]).arg(above->values[r]).arg(
                                         QString::fromUtf8(measure.unit.data(), static_cast<qsizetype>(measure.unit.size())));
        QVERIFY2(std::abs(step) < measure.bound,
                 qPrintable(QStringLiteral("%1step %2, bound %3").arg(values).arg(step).arg(measure.bound)));
    }

    // Nothing is added between the partials: no note noisier there than the earlier recordings
    // allow, and the noise even from each note to the next.
    void addsNoNoiseBetweenThePartials_data() { AddNoteRows(); }
    void addsNoNoiseBetweenThePartials()
    {
        QFETCH(int, note);
        const auto index = static_cast<std::size_t>(note - FirstNote);
        const auto& m = Measurements()[index];
        QVERIFY(m);
        const double bound = EarlierNoiseDb[index] + NoiseAllowanceDb;
        QVERIFY2(m->noiseDb <= bound, qPrintable(QStringLiteral("%1 dB, bound %2 dB").arg(m->noiseDb).arg(bound)));
        if (note < LastNote) {
            const auto& above = Measurements()[index + 1];
            QVERIFY(above);
            const double step = above->noiseDb - m->noiseDb;
            QVERIFY2(std::abs(step) < NoiseStepDb, qPrintable(QStringLiteral("%1 to %2 dB, step %3, bound %4")
                                                                   .arg(m->noiseDb).arg(above->noiseDb).arg(step).arg(NoiseStepDb)));
        }
    }

    // The voicing keeps a piano's two-stage decay: the prompt sound fades faster than the aftersound.
    void keepsAPianosTwoStageDecay()
    {
        std::vector<double> ratios;
        for (const auto& m : Measurements()) {
            QVERIFY(m);
            ratios.push_back(m->earlyOverLateDecay);
        }
        std::nth_element(ratios.begin(), ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2), ratios.end());
        const double median = ratios[ratios.size() / 2];
        QVERIFY2(median >= MinEarlyOverLateDecay, qPrintable(QStringLiteral("median early over late decay %1").arg(median)));
    }
};

QTEST_APPLESS_MAIN(RecordingsTests)
#include "recordings_tests.moc"
