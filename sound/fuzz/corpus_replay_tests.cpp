// Replays the fuzzer's kept inputs through the fuzz target in the ordinary build (and so
// under the sanitizer build too), checks that every seed, each a small WAV in one of the
// encodings a WAV may hold, still decodes to playable audio, and keeps as named rows WAVs
// that crash or misbehave in a careless decoder: absurd rates, lengths that wrap, NaN
// samples, chunks announced larger than the file, channel counts that a byte cannot hold.
#include "sound/alert_sound.h"
#include "sound/recording_decoder.h"
#include "analysis/audio_analysis.h"
#include "analysis/wav_writer.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// A rate far below any recording's: the conversion to the output rate would multiply the
// samples by 44,100.
constexpr int OneHertz = 1;
constexpr int RecordingRate = brelsamo::OutputRate;
// A rate whose few frames convert to none at the output rate.
constexpr int FourMegahertz = 4'194'301;
// Past the reach of the rate converter, which divides a rate by 256 at most.
constexpr int TwelveMegahertz = 12'000'000;
// An allocation this large while decoding a file of a few bytes follows a length the file claims.
constexpr std::size_t SmallAllocationBound = std::size_t{1} << 20;
// The levels of a many-channel file's first two channels; the others are silent.
constexpr float First = 0.5f;
constexpr float Second = -0.25f;

// A 16-bit PCM WAV of the given length whose samples are a simple ramp.
std::string Wav(int rate, int channels, std::uint32_t dataBytes)
{
    std::string wav = brelsamo::analysis::WavHeader({brelsamo::analysis::SampleEncoding::Signed16, rate, channels}, dataBytes);
    for (std::uint32_t i = 0; i < dataBytes; ++i)
        wav.push_back(static_cast<char>(i));
    if (dataBytes % 2)
        wav.push_back('\0');   // chunks are padded to an even length
    return wav;
}

// A mono 32-bit float WAV at the output rate holding the given samples.
std::string FloatWav(const std::vector<float>& samples)
{
    return brelsamo::analysis::EncodeWav(samples, {brelsamo::analysis::SampleEncoding::Float32, RecordingRate, 1});
}

// The largest single block of memory the process asks for while one of these lives: the
// decoder's, libsndfile's and libsamplerate's alike. It sees malloc, calloc and realloc,
// which this program takes over below, or AddressSanitizer's allocations in that build.
class LargestAllocation {
public:
    LargestAllocation()
    {
        largest_.store(0);
        watching_.store(true);
    }
    ~LargestAllocation() { watching_.store(false); }
    LargestAllocation(const LargestAllocation&) = delete;
    LargestAllocation& operator=(const LargestAllocation&) = delete;

    std::size_t Bytes() const { return largest_.load(); }

    static void Note(std::size_t bytes)
    {
        if (!watching_.load(std::memory_order_relaxed))
            return;
        std::size_t seen = largest_.load(std::memory_order_relaxed);
        while (bytes > seen && !largest_.compare_exchange_weak(seen, bytes, std::memory_order_relaxed)) {
        }
    }

private:
    static inline std::atomic<bool> watching_{false};
    static inline std::atomic<std::size_t> largest_{0};
};

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer owns malloc: it tells of each allocation through its hook.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                                        void (*onFree)(const volatile void*));

namespace {

void WatchAllocations()
{
    __sanitizer_install_malloc_and_free_hooks([](const volatile void*, std::size_t size) { LargestAllocation::Note(size); },
                                              [](const volatile void*) {});
}

}  // namespace
#else
// glibc's allocator under its own names: the functions below take the place of malloc,
// calloc and realloc in the whole process, note the size asked for, and hand the work on,
// so that free and everything else stay glibc's.
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* memory, std::size_t size);

extern "C" void* malloc(std::size_t size) noexcept
{
    LargestAllocation::Note(size);
    return __libc_malloc(size);
}

extern "C" void* calloc(std::size_t count, std::size_t size) noexcept
{
    LargestAllocation::Note(count * size);
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* memory, std::size_t size) noexcept
{
    LargestAllocation::Note(size);
    return __libc_realloc(memory, size);
}

namespace {

void WatchAllocations() {}

}  // namespace
#endif

namespace {

// A 16-bit mono WAV whose header announces announcedBytes of samples in its chunk named
// chunkId ("fmt " or "data"), while the file holds only a few.
std::string WavAnnouncing(const char* chunkId, std::uint32_t announcedBytes)
{
    constexpr std::size_t FmtLengthOffset = 16;
    constexpr std::size_t DataLengthOffset = 40;
    constexpr std::uint32_t SamplesOnDisk = 8;
    std::string wav = Wav(RecordingRate, 1, SamplesOnDisk);
    const std::size_t at = std::strcmp(chunkId, "fmt ") == 0 ? FmtLengthOffset : DataLengthOffset;
    for (int i = 0; i < 4; ++i)
        wav[at + i] = static_cast<char>((announcedBytes >> (8 * i)) & 0xFF);
    return wav;
}

// An IMA ADPCM mono WAV of silent blocks: each 256-byte block (a 4-byte header, then two
// 4-bit samples a byte) holds 505 samples, nearly four times the bytes stored once decoded
// to 16 bits, and eight times in the stereo output.
std::string ImaAdpcmWav(std::uint32_t blocks)
{
    constexpr std::uint16_t ImaAdpcm = 0x0011;
    constexpr std::uint16_t BlockAlign = 256;
    constexpr std::uint16_t SamplesPerBlock = 505;
    constexpr std::uint16_t BitsPerSample = 4;
    constexpr std::uint16_t ExtraFormatBytes = 2;
    using namespace brelsamo::analysis;
    const std::uint32_t dataBytes = blocks * BlockAlign;
    std::string fmt = FmtChunkBody(ImaAdpcm, 1, RecordingRate,
                                   static_cast<std::uint32_t>(std::uint64_t{RecordingRate} * BlockAlign / SamplesPerBlock),
                                   BlockAlign, BitsPerSample);
    PutLittleEndian(fmt, ExtraFormatBytes, 2);
    PutLittleEndian(fmt, SamplesPerBlock, 2);
    // Predictor 0, step index 0, silent samples.
    return RiffWave(WavChunk("fmt ", fmt) + WavChunk("data", std::string(dataBytes, '\0')));
}

// The decoded sound, or nullopt with the decoder's reason in *why.
std::optional<brelsamo::Samples> Decode(const std::string& bytes, std::string* why = nullptr)
{
    return brelsamo::DecodeRecording(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), {}, why);
}

constexpr std::size_t FrameBytes = brelsamo::OutputFrameBytes;

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void AddFileRows(const char* folder)
{
    QTest::addColumn<QString>("path");
    const QDir dir(QString::fromUtf8(folder));
    const QStringList names = dir.entryList(QDir::Files, QDir::Name);
    QVERIFY2(!names.isEmpty(), folder);
    for (const QString& name : names)
        QTest::newRow(qPrintable(name)) << dir.filePath(name);
}

// A 16-bit PCM WAV (format tag 1, whatever the channel count) of frames frames, in which
// channel c holds levels[c] throughout.
std::string SteadyChannelsWav(const std::vector<float>& levels, std::uint32_t frames)
{
    using namespace brelsamo::analysis;
    constexpr std::uint16_t Pcm = 1;
    constexpr std::uint16_t SampleBytes = 2;
    constexpr float S16FullScale = 32768.0f;
    const auto channels = static_cast<std::uint16_t>(levels.size());
    const auto blockAlign = static_cast<std::uint16_t>(SampleBytes * channels);
    std::string samples;
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        for (const float level : levels)
            PutLittleEndian(samples, static_cast<std::uint16_t>(static_cast<std::int16_t>(level * S16FullScale)), SampleBytes);
    }
    constexpr std::uint16_t BitsPerSample = 16;
    const std::string fmt = FmtChunkBody(Pcm, channels, RecordingRate, std::uint32_t{RecordingRate} * blockAlign, blockAlign,
                                         BitsPerSample);
    return RiffWave(WavChunk("fmt ", fmt) + WavChunk("data", samples));
}

// Mono float samples of a sine.
std::vector<float> Sine(double hz, int rate, double seconds, float level)
{
    const auto count = static_cast<std::size_t>(seconds * rate);
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = level * static_cast<float>(std::sin(2 * std::numbers::pi * hz * double(i) / rate));
    return samples;
}

}  // namespace

class CorpusReplayTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { WatchAllocations(); }

    void everyKeptInputIsDecodedOrRefused_data() { AddFileRows(BRELSAMO_FUZZ_CORPUS_DIR); }

    void everyKeptInputIsDecodedOrRefused()
    {
        QFETCH(QString, path);
        const QByteArray bytes = ReadAll(path);
        QCOMPARE(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                        static_cast<std::size_t>(bytes.size())),
                 0);
    }

    void everySeedDecodesToWholeOutputFrames_data() { AddFileRows(BRELSAMO_FUZZ_SEEDS_DIR); }

    void everySeedDecodesToWholeOutputFrames()
    {
        QFETCH(QString, path);
        const QByteArray bytes = ReadAll(path);
        QVERIFY(!bytes.isEmpty());
        std::string why;
        const auto sound = Decode(bytes.toStdString(), &why);
        QVERIFY2(sound, why.c_str());
        QVERIFY(!sound->empty());
        QCOMPARE(sound->size() % brelsamo::OutputChannels, 0u);
    }

    void refusesWhatCannotBeConvertedSafely_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<std::uint32_t>("dataBytes");
        // Sizes that wrap a conversion buffer's length in an int to a small or a negative one.
        QTest::newRow("12 KB at 1 Hz, buffer size wraps to a small one") << OneHertz << 1 << std::uint32_t{12174};
        QTest::newRow("8 KB at 1 Hz, buffer size wraps negative") << OneHertz << 1 << std::uint32_t{8192};
        // No overflow, but a gigabyte to convert, for seconds, from a 3 KB file.
        QTest::newRow("3 KB at 1 Hz") << OneHertz << 1 << std::uint32_t{3000};
        QTest::newRow("4.19 MHz, no whole frame once converted") << FourMegahertz << 4 << std::uint32_t{64};
        QTest::newRow("12 MHz, beyond the converter") << TwelveMegahertz << 1 << std::uint32_t{20000};
        QTest::newRow("no samples") << RecordingRate << 1 << std::uint32_t{0};
        QTest::newRow("less than one frame") << RecordingRate << 1 << std::uint32_t{1};
        QTest::newRow("less than one frame of six channels") << RecordingRate << 6 << std::uint32_t{10};
    }

    void refusesWhatCannotBeConvertedSafely()
    {
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(std::uint32_t, dataBytes);
        QVERIFY(!Decode(Wav(rate, channels, dataBytes)));
    }

    // A chunk announced larger than a recording can be marks a broken file, which is
    // refused, and nothing is allocated at the announced length: 3 GiB for a file of a few
    // bytes took seconds under AddressSanitizer.
    void refusesAChunkAnnouncedLargerThanARecordingBeforeAllocatingIt_data()
    {
        QTest::addColumn<QByteArray>("chunk");
        QTest::addColumn<std::uint32_t>("announced");
        constexpr std::uint32_t ThreeGiB = std::uint32_t{3} << 30;
        constexpr auto JustOverTheBound = static_cast<std::uint32_t>(brelsamo::MaxRecordingBytes + 1);
        QTest::newRow("samples, 3 GiB") << QByteArray("data") << ThreeGiB;
        QTest::newRow("samples, all ones") << QByteArray("data") << std::numeric_limits<std::uint32_t>::max();
        QTest::newRow("samples, one byte over the bound") << QByteArray("data") << JustOverTheBound;
        QTest::newRow("format, 3 GiB") << QByteArray("fmt ") << ThreeGiB;
    }

    void refusesAChunkAnnouncedLargerThanARecordingBeforeAllocatingIt()
    {
        QFETCH(QByteArray, chunk);
        QFETCH(std::uint32_t, announced);
        const std::string wav = WavAnnouncing(chunk.constData(), announced);
        const LargestAllocation largest;
        QVERIFY(!Decode(wav));
        QVERIFY2(largest.Bytes() < SmallAllocationBound, qPrintable(QString::number(largest.Bytes())));
    }

    // A recording cut inside its samples announces more than it holds: what is there
    // plays, and nothing is allocated at the announced length.
    void recordingCutShortDecodesWhatIsThere()
    {
        constexpr std::uint32_t OneMiB = std::uint32_t{1} << 20;
        const std::string wav = WavAnnouncing("data", OneMiB);
        const LargestAllocation largest;
        std::string why;
        const auto decoded = Decode(wav, &why);
        QVERIFY2(decoded, why.c_str());
        constexpr std::size_t FramesOnDisk = 4;  // 8 bytes of 16-bit mono
        QCOMPARE(decoded->size() * sizeof(brelsamo::OutputSample), FramesOnDisk * FrameBytes);
        QVERIFY2(largest.Bytes() > 0, "no allocation seen: the watch sees nothing, and the bounds above check nothing");
        QVERIFY2(largest.Bytes() < SmallAllocationBound, qPrintable(QString::number(largest.Bytes())));
    }

    // A file within the bound whose sound would take more than the bound once decoded is
    // refused on the length its header gives, before a sample is decoded; a short one of
    // the same kind plays. Compressed samples grow as they are decoded, and a low rate
    // grows as it is converted.
    void refusesASoundTooLongOnceDecodedBeforeDecodingIt_data()
    {
        QTest::addColumn<QByteArray>("wav");
        QTest::addColumn<bool>("decodes");
        constexpr std::uint32_t DecodedBlockBytes = 505 * FrameBytes;
        constexpr auto BlocksBeyondTheBound = static_cast<std::uint32_t>(brelsamo::MaxRecordingBytes / DecodedBlockBytes + 1);
        constexpr int LowRate = 8000;
        constexpr auto LowRateFramesBeyondTheBound =
            static_cast<std::uint32_t>(brelsamo::MaxRecordingBytes / FrameBytes * LowRate / RecordingRate + LowRate);
        const auto bytes = [](const std::string& wav) { return QByteArray::fromStdString(wav); };
        QTest::newRow("a second of IMA ADPCM") << bytes(ImaAdpcmWav(88)) << true;
        QTest::newRow("8 MB of IMA ADPCM, over 64 MiB decoded") << bytes(ImaAdpcmWav(BlocksBeyondTheBound)) << false;
        QTest::newRow("a second at 8 kHz") << bytes(Wav(LowRate, 1, 2 * LowRate)) << true;
        QTest::newRow("6 MB at 8 kHz, over 64 MiB converted") << bytes(Wav(LowRate, 1, 2 * LowRateFramesBeyondTheBound)) << false;
    }

    void refusesASoundTooLongOnceDecodedBeforeDecodingIt()
    {
        QFETCH(QByteArray, wav);
        QFETCH(bool, decodes);
        QVERIFY(static_cast<std::uint64_t>(wav.size()) < brelsamo::MaxRecordingBytes);
        const std::string bytes = wav.toStdString();
        std::string why;
        const LargestAllocation largest;
        const auto sound = Decode(bytes, &why);
        QVERIFY2(sound.has_value() == decodes, why.c_str());
        if (!decodes)
            QVERIFY2(largest.Bytes() < SmallAllocationBound, qPrintable(QString::number(largest.Bytes())));
    }

    // Every channel count plays in the output's two channels: stereo as it is, any other
    // count averaged into both, up to libsndfile's 1024; 258 channels are not taken for the
    // count modulo 256, as a reader that counts channels in a byte would.
    void mixesEveryChannelCountToTheOutputs_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<float>("left");
        QTest::addColumn<float>("right");
        QTest::newRow("mono, in both") << 1 << First << First;
        QTest::newRow("stereo, as it is") << 2 << First << Second;
        QTest::newRow("three, averaged") << 3 << (First + Second) / 3 << (First + Second) / 3;
        QTest::newRow("six, averaged") << 6 << (First + Second) / 6 << (First + Second) / 6;
        QTest::newRow("258, not taken for 2") << 258 << (First + Second) / 258 << (First + Second) / 258;
        QTest::newRow("1024, averaged") << 1024 << (First + Second) / 1024 << (First + Second) / 1024;
    }

    void mixesEveryChannelCountToTheOutputs()
    {
        QFETCH(int, channels);
        QFETCH(float, left);
        QFETCH(float, right);
        constexpr std::uint32_t Frames = 64;
        constexpr float OutputFullScale = 32768.0f;
        constexpr int OneStep = 1;
        std::vector<float> levels(static_cast<std::size_t>(channels), 0.0f);
        levels[0] = First;
        if (channels > 1)
            levels[1] = Second;
        std::string why;
        const auto sound = Decode(SteadyChannelsWav(levels, Frames), &why);
        QVERIFY2(sound, why.c_str());
        QCOMPARE(sound->size(), std::size_t{Frames} * brelsamo::OutputChannels);
        for (std::size_t frame = 0; frame < Frames; ++frame) {
            const brelsamo::OutputSample* out = sound->data() + frame * brelsamo::OutputChannels;
            QVERIFY2(std::abs(out[0] - std::lround(left * OutputFullScale)) <= OneStep, qPrintable(QString::number(out[0])));
            QVERIFY2(std::abs(out[1] - std::lround(right * OutputFullScale)) <= OneStep, qPrintable(QString::number(out[1])));
        }
    }

    void decodesWholeFramesOnly_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<std::uint32_t>("dataBytes");
        QTest::addColumn<std::uint32_t>("outputFrames");
        // Two frames of six channels and a part of a third.
        QTest::newRow("six channels") << 6 << std::uint32_t{2 * 12 + 4} << std::uint32_t{2};
        QTest::newRow("three channels") << 3 << std::uint32_t{3 * 6 + 2} << std::uint32_t{3};
        QTest::newRow("mono") << 1 << std::uint32_t{3} << std::uint32_t{1};
    }

    void decodesWholeFramesOnly()
    {
        QFETCH(int, channels);
        QFETCH(std::uint32_t, dataBytes);
        QFETCH(std::uint32_t, outputFrames);
        std::string why;
        const auto sound = Decode(Wav(RecordingRate, channels, dataBytes), &why);
        QVERIFY2(sound, why.c_str());
        QCOMPARE(sound->size() * sizeof(brelsamo::OutputSample), outputFrames * FrameBytes);
    }

    // A sound at another rate is converted to the output's: it lasts as long, at the same
    // pitch, from the lowest rate in use to the fastest.
    void convertsEveryRateToTheOutputsAtTheSamePitch_data()
    {
        QTest::addColumn<int>("rate");
        for (const int rate : {8000, 22050, 48000, 96000, 768000})
            QTest::newRow(qPrintable(QStringLiteral("%1 Hz").arg(rate))) << rate;
    }

    void convertsEveryRateToTheOutputsAtTheSamePitch()
    {
        QFETCH(int, rate);
        constexpr double A4 = 440.0;
        constexpr double Seconds = 0.5;
        constexpr float Level = 0.5f;
        // The converter's filter may add or drop a few frames at either end.
        constexpr long LengthToleranceFrames = 64;
        constexpr double PitchToleranceCents = 1.0;
        const std::string wav = brelsamo::analysis::EncodeWav(Sine(A4, rate, Seconds, Level),
                                                              {brelsamo::analysis::SampleEncoding::Float32, rate, 1});
        std::string why;
        const auto sound = Decode(wav, &why);
        QVERIFY2(sound, why.c_str());
        const std::vector<float> mono =
            brelsamo::analysis::MonoFromS16(sound->data(), sound->size() * sizeof(brelsamo::OutputSample), brelsamo::OutputChannels);
        const auto expectedFrames = static_cast<long>(Seconds * brelsamo::OutputRate);
        QVERIFY2(std::abs(static_cast<long>(mono.size()) - expectedFrames) <= LengthToleranceFrames,
                 qPrintable(QString::number(mono.size())));
        const double heard = brelsamo::analysis::FindFundamental(mono, brelsamo::OutputRate);
        QVERIFY2(std::fabs(brelsamo::analysis::CentsFrom(heard, A4)) < PitchToleranceCents, qPrintable(QString::number(heard)));
    }

    // NaN and infinite float samples never reach a conversion to integers: they become
    // silence and full scale.
    void notANumberFloatSamplesAreSilent()
    {
        constexpr int FullScale = 32767;
        const std::vector<float> samples = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                            -std::numeric_limits<float>::infinity(), 0.0f};
        std::string why;
        const auto sound = Decode(FloatWav(samples), &why);
        QVERIFY2(sound, why.c_str());
        QCOMPARE(sound->size(), samples.size() * brelsamo::OutputChannels);
        const brelsamo::Samples& out = *sound;
        for (int channel = 0; channel < brelsamo::OutputChannels; ++channel) {
            QCOMPARE(out[0 * brelsamo::OutputChannels + channel], brelsamo::OutputSample{0});
            QVERIFY(out[1 * brelsamo::OutputChannels + channel] >= FullScale);
            QVERIFY(out[2 * brelsamo::OutputChannels + channel] <= -FullScale);
            QCOMPARE(out[3 * brelsamo::OutputChannels + channel], brelsamo::OutputSample{0});
        }
    }

    // libsndfile's NMS ADPCM reader writes past its block buffer on a block cut short, as
    // here, and overflows its predictor's ints on crafted codes: such a WAV is refused.
    void refusesTheCodecLibsndfileDoesNotReadSafely()
    {
        constexpr std::uint16_t NmsAdpcm = 0x0038;
        constexpr std::uint16_t BitsPerSample = 4;
        constexpr std::uint16_t BlockAlign = BitsPerSample * 20 + 2;  // 160 codes behind a 2-byte header
        constexpr int Rate = 8000;
        constexpr std::size_t CutBlockBytes = BlockAlign + BlockAlign / 2;
        using namespace brelsamo::analysis;
        std::string fmt = FmtChunkBody(NmsAdpcm, 1, Rate, std::uint32_t{Rate} * BlockAlign / 160, BlockAlign, BitsPerSample);
        PutLittleEndian(fmt, 0, 2);  // no extension
        std::string why;
        QVERIFY(!Decode(RiffWave(WavChunk("fmt ", fmt) + WavChunk("data", std::string(CutBlockBytes, '\x5A'))), &why));
        QVERIFY2(why.find("codec") != std::string::npos, why.c_str());
    }

    // The decoder reads the alert's Ogg Vorbis too, but a recording must be a WAV: a sound
    // in another format at a recording's name gives the alert.
    void anotherFormatIsNoRecording()
    {
        const QByteArray ogg = ReadAll(brelsamo::DesktopBellPath);
        QVERIFY(!ogg.isEmpty());
        const std::span bytes(reinterpret_cast<const unsigned char*>(ogg.constData()), static_cast<std::size_t>(ogg.size()));
        std::string why;
        QVERIFY2(brelsamo::DecodeAnySound(bytes, &why), why.c_str());
        QVERIFY(!brelsamo::DecodeRecording(bytes));
    }
};

QTEST_APPLESS_MAIN(CorpusReplayTests)
#include "corpus_replay_tests.moc"
