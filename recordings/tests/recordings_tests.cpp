// The recordings that the build puts beside the program: in tune, in the agreed format,
// starting at once, about two seconds long, faded out, all equally loud with headroom, and with
// a tone colour that changes little from one note to the next, so that only the pitch tells
// them apart.
#include "analysis/audio_analysis.h"
#include "exercise/note_catalogue.h"

#include <QtTest>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>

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
constexpr double TailSeconds = 0.005;
constexpr double TailCeilingDbfs = -60.0;      // the last 5 ms: no click at the end
constexpr double LoudnessSeconds = 0.5;
constexpr double LoudnessSpreadDb = 0.5;
constexpr double PeakLimitDbfs = -1.0;

// How much each part of the tone colour may change between neighbouring notes: a little more
// than one sample of the piano changes when transposed by a semitone, far less than the jump
// from one sample to the next.
struct ToneFeature {
    const char* name;
    double ToneColour::*value;
    double neighbourBound;
};
constexpr std::array ToneFeatures{
    ToneFeature{"2nd harmonic (dB)", &ToneColour::secondDb, 1.5},
    ToneFeature{"3rd harmonic (dB)", &ToneColour::thirdDb, 1.5},
    ToneFeature{"decay (dB/s)", &ToneColour::decayDbPerSecond, 1.5},
    ToneFeature{"centroid / f0", &ToneColour::centroidOverF0, 0.2},
};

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

double Loudness(const Pcm& pcm)
{
    return RmsDbfs(std::span(pcm.mono).first(std::min(pcm.mono.size(), Samples(LoudnessSeconds))));
}

std::string NameOf(NoteIndex note) { return DecodeForDisplay(FindNote(note)->LatinName); }

std::optional<ToneColour> ToneColourOf(NoteIndex note)
{
    const auto pcm = Load(note);
    if (!pcm)
        return std::nullopt;
    return MeasureToneColour(pcm->mono, pcm->sampleRate, FrequencyOfMidiKey(MidiKey(note)));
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
        QVERIFY(RmsDbfs(held) > Loudness(*pcm) - HeldWithinDb);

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
        double highestPeak = -quietest;
        for (NoteIndex n = FirstNote; n <= LastNote; ++n) {
            const auto pcm = Load(n);
            QVERIFY(pcm);
            const double loudness = Loudness(*pcm);
            qInfo("%-12s RMS of the first 500 ms %7.2f dBFS  peak %6.2f dBFS", FindNote(n)->SoundFile.data(), loudness,
                  PeakDbfs(pcm->interleaved));
            quietest = std::min(quietest, loudness);
            loudest = std::max(loudest, loudness);
            highestPeak = std::max(highestPeak, PeakDbfs(pcm->interleaved));
        }
        qInfo("loudness spread %.3f dB, loudest peak %.2f dBFS", loudest - quietest, highestPeak);
        QVERIFY2(loudest - quietest <= LoudnessSpreadDb, qPrintable(QString::number(loudest - quietest)));
    }

    // Prints the tone colour of every note as a table, for whoever reads a failing row; a
    // note whose colour cannot be measured fails in its rows.
    void toneColourChangesLittleBetweenNeighbours_data()
    {
        qInfo("| note | 2nd - 1st (dB) | 3rd - 1st (dB) | decay (dB/s) | spectral centroid / f0 |");
        for (NoteIndex n = FirstNote; n <= LastNote; ++n) {
            if (const auto colour = ToneColourOf(n))
                qInfo("| %s | %+.1f | %+.1f | %+.1f | %.2f |", NameOf(n).c_str(), colour->secondDb, colour->thirdDb,
                      colour->decayDbPerSecond, colour->centroidOverF0);
        }
        QTest::addColumn<int>("lower");
        QTest::addColumn<int>("feature");
        for (NoteIndex n = FirstNote; n < LastNote; ++n)
            for (std::size_t f = 0; f < ToneFeatures.size(); ++f)
                QTest::addRow("%s to %s: %s", NameOf(n).c_str(), NameOf(n + 1).c_str(), ToneFeatures[f].name)
                    << n << static_cast<int>(f);
    }
    void toneColourChangesLittleBetweenNeighbours()
    {
        QFETCH(int, lower);
        QFETCH(int, feature);
        const ToneFeature& f = ToneFeatures[static_cast<std::size_t>(feature)];
        const auto below = ToneColourOf(lower);
        const auto above = ToneColourOf(lower + 1);
        QVERIFY(below && above);
        const double change = (*above).*f.value - (*below).*f.value;
        QVERIFY2(std::abs(change) <= f.neighbourBound,
                 qPrintable(QStringLiteral("%1 to %2, change %3 (bound %4)")
                                .arg((*below).*f.value).arg((*above).*f.value).arg(change).arg(f.neighbourBound)));
    }
};

QTEST_APPLESS_MAIN(RecordingsTests)
#include "recordings_tests.moc"
