// Click to sound: the time from a note's request until its first audible sample reaches
// the sound server's sink, for one contender:
//   brelsamo_bench_click --contender ours|key|window-click|qsoundeffect|floor [--plays N] [--label NAME]
// Run in the folder that holds the recordings, against a PulseAudio server whose default
// sink is a null sink named "test" (bench/run.sh sets both up). Prints one line
// "click.<label> <milliseconds>" and "click.<label>.dropouts <count>" a play,
// "click.<label>.cut 1" for a note whose end was lost (the recording falls silent before
// the file does), and "click.<label>.unheard 1" for a request that never sounded. The
// label is the contender's name unless given (bench/run.sh tells the runs under load
// apart by it).
//
// How the timing is taken: the request time is read on the monotonic clock right before
// the contender is asked to play (PlayNote, QSoundEffect::play, pa_stream_write). A
// recorder on the sink's monitor (SinkRecorder) maps every recorded sample to the
// monotonic time at which it reached the sink, taking off the latency the server
// reports; the first sample at or above OnsetThresholdDbfs after the request is the
// note's first audible sample (it lies about 1 ms into the recording). Every play starts
// from silence: the next request waits until the whole recording has played and been
// recorded, and the recording of the note is then checked for dropouts against the file
// (SinkRecorder::Dropouts). The first
// play is not counted: it lets each contender open its output, as it would have long
// before a user's first click.
//
// The contenders, all on the same recording:
//   ours          brelsamo::NotePlayback, as the window uses it;
//   key           the program's window with its NotePlayback, shown on the X server, every
//                 note button usable, answered with the key at the note's place (ui/
//                 piano_keys.h): the request is a key press and its release sent to the
//                 window through the X server, and the time runs from just before they are
//                 sent, through the server, Qt's event delivery and the window's key
//                 handling, to the sound;
//   window-click  the same window, the note's button clicked (the left button's press and
//                 release, sent as the key's are): what a key is compared with;
//   midi          the same window with the program's MIDI keyboards, the note played on a
//                 keyboard in the session's PipeWire (testing/midi_source.h): the time runs
//                 from the graph cycle that wrote the note-on out, through the program's
//                 MIDI input and the window, to the sound (PipeWire only);
//   qsoundeffect  Qt's QSoundEffect, loaded in advance, as a Qt developer would use it;
//   floor         a raw PulseAudio playback stream asking for the lowest latency the
//                 server grants, connected in advance, the samples decoded in advance.
// A request that has not sounded one second after the note would have ended counts as
// unheard; the contender is made anew and the play is tried again, up to three tries a
// counted play. (Qt 6.4's QSoundEffect does this on PulseAudio: every few plays its sink
// writes less than the stream's pre-buffer and then waits for a request that never
// comes; the same QSoundEffect then stays silent.)
#include "bench/bench_support.h"
#include "testing/sink_recorder.h"
#include "exercise/exercise_state.h"
#include "exercise/note_catalogue.h"
#include "sound/note_playback.h"
#include "analysis/audio_analysis.h"
#include "ui/main_window.h"
#include "midi/midi_keyboards.h"
#include "midi/pipewire_midi_input.h"
#include "testing/midi_source.h"

#include <QApplication>
#include <QEventLoop>
#include <QSoundEffect>
#include <QTimer>
#include <QUrl>

#include <SDL.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

using namespace brelsamo;
using namespace brelsamo::bench;
using namespace brelsamo::testing;

constexpr const char* MonitorSource = "test.monitor";
constexpr double OnsetThresholdDbfs = -50.0;   // well above the null sink's digital silence
constexpr double SearchBeforeRequestSeconds = 0.02;   // shows a badly mapped stream as a negative time
constexpr double GapAfterNoteSeconds = 0.1;
constexpr double UnheardAfterSeconds = 1.0;   // after the note would have ended
constexpr double OnsetPollSeconds = 0.01;
constexpr double RecordedTimeoutSeconds = 2.0;   // after the note would have ended
constexpr int MaxAttemptsPerPlay = 3;
constexpr double LoadTimeoutSeconds = 5.0;
// The null sink mixes up to 2 s ahead until a stream asks it for less, and a latency
// asked for holds only from its next block on.
constexpr double SinkSettleSeconds = 2.5;
constexpr int DefaultPlays = 20;
constexpr double MillisecondsPerSecond = 1000.0;
constexpr pa_usec_t LowestLatencyRequestUsec = 1;   // the server raises it to its minimum
constexpr double WindowActiveTimeoutSeconds = 10.0;

class Contender {
public:
    virtual ~Contender() = default;
    virtual void Play() = 0;
    virtual void Reset() {}
    // When the request was made, where the contender knows it better than the time Play was
    // called (a MIDI note-on goes out in the graph's next cycle).
    virtual std::optional<double> RequestedAt() { return std::nullopt; }
};

class Ours : public Contender {
public:
    void Play() override { player_.PlayNote(BenchNote); }

private:
    NotePlayback player_{NotePlayback::Options{}};
};

// Runs the Qt event loop for a while: QSoundEffect feeds its stream from it.
void RunEventLoopFor(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * MillisecondsPerSecond), &loop, &QEventLoop::quit);
    loop.exec();
}

// The program's window, answered through the X server with the key at the note's place or
// with a click on the note's button: each press and its release are sent at once, as the
// X server would deliver them to the focused window.
class OnTheWindow : public Contender {
public:
    enum class By { Key, Click, Midi };

    explicit OnTheWindow(By by) : by_(by), exercise_(RandomSource::System()), window_(exercise_, player_)
    {
        if (by_ == By::Midi) {
            // A keyboard in the session's PipeWire, linked by the program's MIDI input.
            keyboards_ = std::make_unique<MidiKeyboards>();
            QObject::connect(keyboards_.get(), &MidiKeyboards::NotePlayed, &window_, &TForm1::NotePlayedOnKeyboard);
            keyboard_ = std::make_unique<MidiSource>(QStringLiteral("brelsamo-bench-keyboard"));
            if (!keyboard_->IsValid() || !keyboard_->AwaitLinkedTo(MidiInputNodeName))
                throw std::runtime_error("no MIDI keyboard linked to the program in PipeWire: " +
                                         keyboard_->Error().toStdString());
        }
        Form1 = &window_;
        window_.show();
        window_.activateWindow();
        const double shown = NowSeconds();
        while (!window_.isActiveWindow() && NowSeconds() - shown < WindowActiveTimeoutSeconds)
            RunEventLoopFor(OnsetPollSeconds);
        if (!window_.isActiveWindow())
            throw std::runtime_error("the window never got the keyboard focus");
        const auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        display_ = x11 != nullptr ? x11->display() : nullptr;
        if (display_ == nullptr)
            throw std::runtime_error("the window contenders need Qt on an X server (QT_QPA_PLATFORM=xcb)");
        // Every note button usable: "Nouvelle note", then "Ecouter", whose note dies away
        // while the sink settles, before the first request.
        window_.Button_nouvellenote->click();
        window_.Button_question->click();
        button_ = window_.findChild<QWidget*>(QStringLiteral("Button%1").arg(BenchNote));
    }
    ~OnTheWindow() override { Form1 = nullptr; }

    void Play() override
    {
        if (by_ == By::Midi) {
            playedAfter_ = NowSeconds();
            keyboard_->Post({NoteOnStatus, static_cast<std::uint8_t>(MidiKey(BenchNote)), NoteOnVelocity});
            return;
        }
        if (by_ == By::Key) {
            SendKey(KeyPress);
            SendKey(KeyRelease);
        } else {
            SendButton(ButtonPress);
            SendButton(ButtonRelease);
        }
        XFlush(display_);
    }

    // The cycle that wrote the note-on out, once it has.
    std::optional<double> RequestedAt() override
    {
        const std::optional<double> sent = keyboard_ != nullptr ? keyboard_->LastSentSeconds() : std::nullopt;
        return sent && *sent >= playedAfter_ ? sent : std::nullopt;
    }

private:
    static constexpr std::uint8_t NoteOnStatus = 0x90;
    static constexpr std::uint8_t NoteOnVelocity = 100;

    void SendKey(int type)
    {
        XEvent event{};
        XKeyEvent& key = event.xkey;
        key.type = type;
        key.display = display_;
        key.window = static_cast<Window>(window_.winId());
        key.root = DefaultRootWindow(display_);
        key.time = CurrentTime;
        key.same_screen = True;
        key.keycode = KeyOfNote(BenchNote).keycode;
        XSendEvent(display_, key.window, True, KeyPressMask | KeyReleaseMask, &event);
    }
    // The left button at the note button's centre. Qt takes the pointer through XInput 2
    // and selects no core button events: sent to no mask, the event goes to the window's
    // creator, Qt, all the same.
    void SendButton(int type)
    {
        const QPoint inWindow = button_->mapTo(&window_, button_->rect().center());
        const QPoint onScreen = window_.mapToGlobal(inWindow);
        XEvent event{};
        XButtonEvent& click = event.xbutton;
        click.type = type;
        click.display = display_;
        click.window = static_cast<Window>(window_.winId());
        click.root = DefaultRootWindow(display_);
        click.time = CurrentTime;
        click.x = inWindow.x();
        click.y = inWindow.y();
        click.x_root = onScreen.x();
        click.y_root = onScreen.y();
        click.same_screen = True;
        click.button = Button1;
        click.state = type == ButtonRelease ? Button1Mask : 0;
        XSendEvent(display_, click.window, False, NoEventMask, &event);
    }

    By by_;
    std::unique_ptr<MidiKeyboards> keyboards_;
    std::unique_ptr<MidiSource> keyboard_;
    double playedAfter_ = 0;
    NotePlayback player_{NotePlayback::Options{}};
    ExerciseState exercise_;
    TForm1 window_;
    QWidget* button_ = nullptr;
    Display* display_ = nullptr;
};

class QtSoundEffect : public Contender {
public:
    explicit QtSoundEffect(const std::string& file) : file_(file) { Load(); }
    void Play() override { effect_->play(); }
    // A stalled QSoundEffect stays silent for good; a new one, on the sample Qt keeps
    // cached, plays again.
    void Reset() override
    {
        effect_.reset();
        Load();
    }

private:
    void Load()
    {
        effect_ = std::make_unique<QSoundEffect>();
        effect_->setSource(QUrl::fromLocalFile(QString::fromStdString(file_)));
        QEventLoop loop;
        QObject::connect(effect_.get(), &QSoundEffect::statusChanged, &loop, &QEventLoop::quit);
        QTimer::singleShot(static_cast<int>(LoadTimeoutSeconds * MillisecondsPerSecond), &loop, &QEventLoop::quit);
        if (effect_->status() != QSoundEffect::Ready)
            loop.exec();
        if (effect_->status() != QSoundEffect::Ready)
            throw std::runtime_error("QSoundEffect could not load " + file_);
    }

    std::string file_;
    std::unique_ptr<QSoundEffect> effect_;
};

class PulseFloor : public Contender {
public:
    explicit PulseFloor(const std::string& file) : connection_("brelsamo bench floor")
    {
        SDL_AudioSpec spec{};
        if (!SDL_LoadWAV(file.c_str(), &spec, &pcm_, &bytes_))
            throw std::runtime_error("cannot load " + file + ": " + SDL_GetError());
        if (spec.format != AUDIO_S16LSB)
            throw std::runtime_error(file + " is not 16-bit PCM");
        const pa_sample_spec sampleSpec{PA_SAMPLE_S16LE, static_cast<uint32_t>(spec.freq), spec.channels};
        PulseConnection::Lock lock(connection_);
        stream_ = pa_stream_new(connection_.Context(), "floor", &sampleSpec, nullptr);
        if (!stream_)
            throw std::runtime_error("pa_stream_new failed: " + connection_.LastError());
        pa_stream_set_state_callback(
            stream_, [](pa_stream*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
            connection_.Loop());
        constexpr uint32_t ServerDefault = static_cast<uint32_t>(-1);
        pa_buffer_attr attr{ServerDefault, static_cast<uint32_t>(pa_usec_to_bytes(LowestLatencyRequestUsec, &sampleSpec)),
                            ServerDefault, ServerDefault, ServerDefault};
        constexpr auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                              PA_STREAM_AUTO_TIMING_UPDATE);
        if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0)
            throw std::runtime_error("pa_stream_connect_playback failed: " + connection_.LastError());
        connection_.WaitUntilReady(stream_);
        const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream_);
        std::fprintf(stderr, "floor: granted tlength %u bytes (%.2f ms), minreq %u, prebuf %u\n", granted->tlength,
                     static_cast<double>(pa_bytes_to_usec(granted->tlength, &sampleSpec)) / MillisecondsPerSecond,
                     granted->minreq, granted->prebuf);
    }
    ~PulseFloor() override
    {
        {
            PulseConnection::Lock lock(connection_);
            if (stream_) {
                pa_stream_disconnect(stream_);
                pa_stream_unref(stream_);
            }
        }
        SDL_FreeWAV(pcm_);
    }
    void Play() override
    {
        PulseConnection::Lock lock(connection_);
        pa_stream_write(stream_, pcm_, bytes_, nullptr, 0, PA_SEEK_RELATIVE);
    }

private:
    PulseConnection connection_;
    pa_stream* stream_ = nullptr;
    Uint8* pcm_ = nullptr;
    Uint32 bytes_ = 0;
};

std::unique_ptr<Contender> MakeContender(const std::string& name, const std::string& file)
{
    if (name == "ours")
        return std::make_unique<Ours>();
    if (name == "key")
        return std::make_unique<OnTheWindow>(OnTheWindow::By::Key);
    if (name == "window-click")
        return std::make_unique<OnTheWindow>(OnTheWindow::By::Click);
    if (name == "midi")
        return std::make_unique<OnTheWindow>(OnTheWindow::By::Midi);
    if (name == "qsoundeffect")
        return std::make_unique<QtSoundEffect>(file);
    if (name == "floor")
        return std::make_unique<PulseFloor>(file);
    throw std::runtime_error("unknown contender " + name);
}

int Run(int argc, char** argv)
{
    std::string contenderName, label;
    int plays = DefaultPlays;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--contender")
            contenderName = argv[i + 1];
        else if (option == "--plays")
            plays = std::atoi(argv[i + 1]);
        else if (option == "--label")
            label = argv[i + 1];
    }
    if (contenderName.empty() || plays < 1) {
        std::fprintf(stderr,
                     "usage: brelsamo_bench_click --contender ours|key|window-click|midi|qsoundeffect|floor [--plays N] [--label NAME]\n");
        return EXIT_FAILURE;
    }
    if (label.empty())
        label = contenderName;
    // The window's contenders show it; the others need only an event loop.
    const std::unique_ptr<QCoreApplication> app = contenderName == "key" || contenderName == "window-click" || contenderName == "midi"
                                                      ? std::make_unique<QApplication>(argc, argv)
                                                      : std::make_unique<QCoreApplication>(argc, argv);

    const std::string file(FindNote(BenchNote)->SoundFile);
    const auto wav = analysis::ReadWav(file);
    if (!wav) {
        std::fprintf(stderr, "cannot read %s in the current folder\n", file.c_str());
        return EXIT_FAILURE;
    }
    const double noteSeconds = static_cast<double>(wav->mono.size()) / wav->sampleRate;
    const auto fileOnset = analysis::FindOnset(wav->mono, OnsetThresholdDbfs);
    if (!fileOnset || wav->sampleRate != SinkRecorder::Rate) {
        std::fprintf(stderr, "%s is silent or not sampled at %d Hz\n", file.c_str(), SinkRecorder::Rate);
        return EXIT_FAILURE;
    }
    std::fprintf(stderr, "%s: first audible sample %.2f ms into the file\n", file.c_str(),
                 static_cast<double>(*fileOnset) * MillisecondsPerSecond / wav->sampleRate);
    const size_t noteFramesFromOnset = wav->mono.size() - *fileOnset;

    SinkRecorder recorder(MonitorSource);
    const std::unique_ptr<Contender> contender = MakeContender(contenderName, file);
    RunEventLoopFor(SinkSettleSeconds);
    const std::string metric = "click." + label;
    int heard = 0;
    for (int attempt = 0; heard <= plays && attempt <= plays * MaxAttemptsPerPlay; ++attempt) {
        const double request = NowSeconds();
        contender->Play();
        RunEventLoopFor(noteSeconds + GapAfterNoteSeconds);
        std::optional<SinkRecorder::Onset> onset;
        while (!(onset = recorder.FindOnset(request - SearchBeforeRequestSeconds, OnsetThresholdDbfs)) &&
               NowSeconds() - request < noteSeconds + UnheardAfterSeconds)
            RunEventLoopFor(OnsetPollSeconds);
        if (!onset) {
            // Whatever the contender still holds must not sound into the next play.
            contender->Reset();
            RunEventLoopFor(noteSeconds + GapAfterNoteSeconds);
            EmitResult(metric + ".unheard", 1);
            continue;
        }
        // The whole note must be recorded before it is checked, and before the next request.
        while (recorder.RecordedFrames() < onset->frame + noteFramesFromOnset &&
               NowSeconds() - request < noteSeconds + RecordedTimeoutSeconds)
            RunEventLoopFor(OnsetPollSeconds);
        if (heard++ > 0) {   // the first play only opens the contender's output
            EmitResult(metric, (onset->time - contender->RequestedAt().value_or(request)) * MillisecondsPerSecond);
            int dropouts = 0;
            bool cutShort = false;
            for (const SinkRecorder::Dropout& dropout : recorder.Dropouts(*onset, wav->mono, *fileOnset)) {
                if (dropout.toTheEnd)
                    cutShort = true;
                else
                    ++dropouts;
                std::fprintf(stderr, "%s: play %d: %s %.2f ms into the note, %zu frames of silence\n", label.c_str(),
                             heard - 1, dropout.toTheEnd ? "cut short" : "dropout",
                             static_cast<double>(dropout.start) * MillisecondsPerSecond / SinkRecorder::Rate,
                             dropout.frames);
            }
            EmitResult(metric + ".dropouts", dropouts);
            if (cutShort)
                EmitResult(metric + ".cut", 1);
        }
    }
    std::fprintf(stderr, "%s: timing answers scatter %.2f ms (rms) around the time map\n", label.c_str(),
                 recorder.WorstRmsResidual() * MillisecondsPerSecond);
    return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brelsamo_bench_click: %s\n", e.what());
        return EXIT_FAILURE;
    }
}
