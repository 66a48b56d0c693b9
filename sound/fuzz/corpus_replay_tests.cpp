// Replays the fuzzer's kept inputs through the fuzz target in the ordinary build (and so
// under the sanitizer build too), checks that every seed, each a small WAV in one of the
// encodings the WAV reader knows, still decodes to playable audio, and keeps as named rows
// WAVs that crash or misbehave in a careless conversion: absurd rates, lengths that wrap,
// NaN samples, chunks announced larger than the file.
#include "sound/recording_decoder.h"
#include "sound/sdl_library.h"
#include "analysis/audio_analysis.h"
#include "analysis/wav_writer.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// A rate far below any recording's: the conversion to the output rate multiplies the
// samples by about 44,100.
constexpr int OneHertz = 1;
constexpr int RecordingRate = brelsamo::OutputRate;
// Just under SDL's own limit of 4,194,303 Hz.
constexpr int HighestRateBelowSdlLimit = 4'194'301;
// The fastest rate in use.
constexpr int FastestRateInUse = 768'000;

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

// The largest single allocation SDL is asked for while one of these lives; SDL's own
// allocator still does the work, so memory allocated before or after is freed as usual.
class LargestSdlAllocation {
public:
    LargestSdlAllocation()
    {
        SDL_GetMemoryFunctions(&malloc_, &calloc_, &realloc_, &free_);
        largest_ = 0;
        active_ = this;
        SDL_SetMemoryFunctions(Malloc, Calloc, Realloc, free_);
    }
    ~LargestSdlAllocation()
    {
        SDL_SetMemoryFunctions(malloc_, calloc_, realloc_, free_);
        active_ = nullptr;
    }
    LargestSdlAllocation(const LargestSdlAllocation&) = delete;
    LargestSdlAllocation& operator=(const LargestSdlAllocation&) = delete;

    std::size_t Bytes() const { return largest_; }

private:
    static void Note(std::size_t bytes) { largest_ = std::max(largest_, bytes); }
    static void* SDLCALL Malloc(std::size_t size)
    {
        Note(size);
        return active_->malloc_(size);
    }
    static void* SDLCALL Calloc(std::size_t count, std::size_t size)
    {
        Note(count * size);
        return active_->calloc_(count, size);
    }
    static void* SDLCALL Realloc(void* memory, std::size_t size)
    {
        Note(size);
        return active_->realloc_(memory, size);
    }

    static inline LargestSdlAllocation* active_ = nullptr;
    static inline std::size_t largest_ = 0;
    SDL_malloc_func malloc_ = nullptr;
    SDL_calloc_func calloc_ = nullptr;
    SDL_realloc_func realloc_ = nullptr;
    SDL_free_func free_ = nullptr;
};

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
// 4-bit samples a byte) holds 505 samples, which SDL's reader widens to 16 bits, nearly four
// times the bytes stored.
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

std::optional<brelsamo::Samples> Decode(const std::string& bytes)
{
    return brelsamo::DecodeRecording(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

const char* SdlError() { return brelsamo::Sdl()->GetError(); }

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

}  // namespace

class CorpusReplayTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { LLVMFuzzerInitialize(nullptr, nullptr); }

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
        const auto sound = Decode(bytes.toStdString());
        QVERIFY2(sound, SdlError());
        QVERIFY(!sound->empty());
        QCOMPARE(sound->size() % brelsamo::OutputChannels, 0u);
    }

    void refusesWhatCannotBeConvertedSafely_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<std::uint32_t>("dataBytes");
        // A conversion buffer sized as length * growth in an int wraps here to about 20 KB,
        // too small for what the converter writes.
        QTest::newRow("12 KB at 1 Hz, buffer size wraps to a small one") << OneHertz << 1 << std::uint32_t{12174};
        QTest::newRow("8 KB at 1 Hz, buffer size wraps negative") << OneHertz << 1 << std::uint32_t{8192};
        // No overflow, but a gigabyte to convert, for seconds, from a 3 KB file.
        QTest::newRow("3 KB at 1 Hz") << OneHertz << 1 << std::uint32_t{3000};
        // SDL's resampler computes 512 * rate + 44,100 in an int, which overflows here.
        QTest::newRow("4.19 MHz") << HighestRateBelowSdlLimit << 4 << std::uint32_t{64};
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

    // SDL's WAV reader allocates a chunk at the length its header announces before it
    // reads it: 3 GiB for a file of a few bytes took seconds under AddressSanitizer.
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
        const LargestSdlAllocation largest;
        QVERIFY(!Decode(wav));
        QVERIFY2(largest.Bytes() < wav.size() * 16, qPrintable(QString::number(largest.Bytes())));
    }

    // A recording cut inside its samples announces more than it holds: what is there
    // plays, and nothing is allocated at the announced length.
    void recordingCutShortDecodesWhatIsThere()
    {
        constexpr std::uint32_t OneMiB = std::uint32_t{1} << 20;
        const std::string wav = WavAnnouncing("data", OneMiB);
        const LargestSdlAllocation largest;
        const auto decoded = Decode(wav);
        QVERIFY2(decoded, SdlError());
        constexpr std::size_t FramesOnDisk = 4;  // 8 bytes of 16-bit mono
        QCOMPARE(decoded->size() * sizeof(brelsamo::OutputSample), FramesOnDisk * FrameBytes);
        QVERIFY2(largest.Bytes() < OneMiB, qPrintable(QString::number(largest.Bytes())));
    }

    // A file within the bound whose samples SDL's reader would widen beyond it is refused
    // before the reader allocates for them; a short one of the same kind plays.
    void boundsWhatTheReaderMakesOfCompressedSamples_data()
    {
        QTest::addColumn<std::uint32_t>("blocks");
        QTest::addColumn<bool>("decodes");
        constexpr std::uint32_t DecodedBlockBytes = 505 * sizeof(brelsamo::OutputSample);
        constexpr auto BlocksBeyondTheBound = static_cast<std::uint32_t>(brelsamo::MaxRecordingBytes / DecodedBlockBytes + 1);
        QTest::newRow("a second of IMA ADPCM") << std::uint32_t{88} << true;
        QTest::newRow("17 MiB of IMA ADPCM, 64 MiB decoded") << BlocksBeyondTheBound << false;
    }

    void boundsWhatTheReaderMakesOfCompressedSamples()
    {
        QFETCH(std::uint32_t, blocks);
        QFETCH(bool, decodes);
        const std::string wav = ImaAdpcmWav(blocks);
        QVERIFY(wav.size() < brelsamo::MaxRecordingBytes);
        const LargestSdlAllocation largest;
        const auto sound = Decode(wav);
        QCOMPARE(sound.has_value(), decodes);
        QVERIFY2(largest.Bytes() <= brelsamo::MaxRecordingBytes, qPrintable(QString::number(largest.Bytes())));
    }

    // SDL takes the channel count as a byte: more channels than it counts must not be taken
    // for the count modulo 256 (the alert sound's reader reports up to 1024).
    void refusesMoreChannelsThanSdlCounts_data()
    {
        QTest::addColumn<int>("channels");
        QTest::newRow("257, taken for mono") << 257;
        QTest::newRow("258, taken for stereo") << 258;
    }

    void refusesMoreChannelsThanSdlCounts()
    {
        QFETCH(int, channels);
        constexpr int Frames = 64;
        const std::vector<unsigned char> samples(static_cast<std::size_t>(Frames * channels) * sizeof(std::int16_t));
        QVERIFY(!brelsamo::ConvertToOutput(AUDIO_S16SYS, channels, RecordingRate, samples));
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
        const auto sound = Decode(Wav(RecordingRate, channels, dataBytes));
        QVERIFY2(sound, SdlError());
        QCOMPARE(sound->size() * sizeof(brelsamo::OutputSample), outputFrames * FrameBytes);
    }

    void acceptsTheFastestRateInUse()
    {
        constexpr std::uint32_t TenthOfASecond = FastestRateInUse / 10 * sizeof(brelsamo::OutputSample);
        const auto sound = Decode(Wav(FastestRateInUse, 1, TenthOfASecond));
        QVERIFY2(sound, SdlError());
        QVERIFY(!sound->empty());
    }

    // NaN and infinite float samples must never reach SDL's float-to-integer conversion.
    void notANumberFloatSamplesAreSilent()
    {
        constexpr int FullScale = 32767;
        const std::vector<float> samples = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                            -std::numeric_limits<float>::infinity(), 0.0f};
        const auto sound = Decode(FloatWav(samples));
        QVERIFY2(sound, SdlError());
        QCOMPARE(sound->size(), samples.size() * brelsamo::OutputChannels);
        const brelsamo::Samples& out = *sound;
        for (int channel = 0; channel < brelsamo::OutputChannels; ++channel) {
            QCOMPARE(out[0 * brelsamo::OutputChannels + channel], brelsamo::OutputSample{0});
            QVERIFY(out[1 * brelsamo::OutputChannels + channel] >= FullScale);
            QVERIFY(out[2 * brelsamo::OutputChannels + channel] <= -FullScale);
            QCOMPARE(out[3 * brelsamo::OutputChannels + channel], brelsamo::OutputSample{0});
        }
    }
};

QTEST_APPLESS_MAIN(CorpusReplayTests)
#include "corpus_replay_tests.moc"
