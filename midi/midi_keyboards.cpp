/*
 * Carries a pressed key from whichever thread read it to the window's thread, and keeps the
 * PipeWire input connected. The sequencer is read on the window's thread when its descriptors
 * become readable, while PipeWire calls in from a thread of its own. Both go through Press, which
 * leaves the note in one atomic and wakes HandPressedNote through an eventfd.
 */
#include "midi/midi_keyboards.h"

#include "midi/midi_messages.h"
#include "midi/pipewire_midi_input.h"
#include "midi/sequencer_midi_input.h"

#include <QFileSystemWatcher>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QtGlobal>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace brelsamo {

namespace {

// After a change in PipeWire's folder, the connection is tried again this often, this many
// times: a server that starts makes its socket before it listens on it.
constexpr int RetryIntervalMs = 500;
constexpr int TriesAfterAChange = 4;

// PipeWire's sockets lie in PIPEWIRE_RUNTIME_DIR, else XDG_RUNTIME_DIR.
QString PipeWireFolder()
{
    const QString pipewire = qEnvironmentVariable("PIPEWIRE_RUNTIME_DIR");
    return pipewire.isEmpty() ? qEnvironmentVariable("XDG_RUNTIME_DIR") : pipewire;
}

}  // namespace

MidiKeyboards::MidiKeyboards(QObject* parent) : QObject(parent)
{
    WakeUp_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (WakeUp_ >= 0) {
        WakeUpNotifier_ = new QSocketNotifier(WakeUp_, QSocketNotifier::Read, this);
        connect(WakeUpNotifier_, &QSocketNotifier::activated, this, &MidiKeyboards::HandPressedNote);
    }

    Sequencer_ = SequencerMidiInput::Open();
    if (Sequencer_ != nullptr)
        for (int descriptor : Sequencer_->Descriptors()) {
            auto* notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
            connect(notifier, &QSocketNotifier::activated, this,
                    [this] { Sequencer_->ReadWaiting([this](int key) { Press(key); }); });
        }

    RetryConnect_.setInterval(RetryIntervalMs);
    // The stop comes before the try, so the fourth tick still connects: with 4 tries 500 ms apart,
    // a slow server has about two seconds after the last change.
    connect(&RetryConnect_, &QTimer::timeout, this, [this] {
        if (--TriesLeft_ <= 0)
            RetryConnect_.stop();
        ConnectPipeWire();
    });
    const QString folder = PipeWireFolder();
    if (!folder.isEmpty()) {
        ServerFolder_ = new QFileSystemWatcher(this);
        connect(ServerFolder_, &QFileSystemWatcher::directoryChanged, this, [this] {
            TriesLeft_ = TriesAfterAChange;
            ConnectPipeWire();
            if (PipeWire_ == nullptr)
                RetryConnect_.start();
        });
    }
    ConnectPipeWire();
}

MidiKeyboards::~MidiKeyboards()
{
    // The inputs' threads end before what they hand keys to.
    PipeWire_.reset();
    Sequencer_.reset();
    if (WakeUp_ >= 0)
        close(WakeUp_);
}

void MidiKeyboards::ConnectPipeWire()
{
    if (PipeWire_ != nullptr)
        return;
    // The loss is reported from PipeWire's own thread, and the call is queued because dropping the
    // input joins that thread, which cannot join itself. With the sequencer open, PipeWire's
    // bridge of it is left out, or one key would come in twice.
    PipeWire_ = PipeWireMidiInput::Connect(
        {.pressed = [this](int key) { Press(key); },
         .lost = [this] { QMetaObject::invokeMethod(this, &MidiKeyboards::PipeWireLost, Qt::QueuedConnection); }},
        /*leaveSequencerPorts=*/Sequencer_ != nullptr);
    if (ServerFolder_ == nullptr)
        return;
    // The folder is watched only while no server answers.
    const QString folder = PipeWireFolder();
    if (PipeWire_ != nullptr) {
        RetryConnect_.stop();
        ServerFolder_->removePath(folder);
    } else if (!ServerFolder_->directories().contains(folder)) {
        ServerFolder_->addPath(folder);
    }
}

void MidiKeyboards::PipeWireLost()
{
    PipeWire_.reset();
    ConnectPipeWire();
}

void MidiKeyboards::Press(int key)
{
    const std::optional<NoteIndex> note = NoteOfMidiKey(key);
    if (!note || WakeUp_ < 0)
        return;
    // Only the press that finds the place empty writes: if keys 52 and then 54 come before the
    // window wakes, one wake-up hands on note 3.
    if (Pressed_.exchange(*note) == NoNote) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(WakeUp_, &one, sizeof one);
    }
}

void MidiKeyboards::HandPressedNote()
{
    std::uint64_t count = 0;
    // Clears the counter before taking the note. The other way round, a press landing between the
    // two would have its wake-up wiped, and its waiting note would then keep later presses from
    // writing.
    [[maybe_unused]] const ssize_t read = ::read(WakeUp_, &count, sizeof count);
    const NoteIndex note = Pressed_.exchange(NoNote);
    if (note != NoNote)
        emit NotePlayed(note);
}

}  // namespace brelsamo
