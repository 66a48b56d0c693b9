// Every MIDI keyboard connected to the computer, for the window: the kernel's sequencer
// (midi/sequencer_midi_input.h) and the session's PipeWire (midi/pipewire_midi_input.h),
// each where it is there, with no set-up. A key of the catalogue pressed on any of them is
// handed to the window's thread as NotePlayed; every other message stops where it is read.
//
// Keys come faster than a window answers only from a machine (a flood): the window is then
// handed the last key pressed since it was last handed one, as a player's quicker keys
// would each replace the one before at once.
//
// PipeWire going away (a server restarted, a session ended) is waited out: the input
// connects again when the server's folder shows a change, with nothing polled meanwhile.
#pragma once

#include "exercise/note_catalogue.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <memory>

class QFileSystemWatcher;
class QSocketNotifier;

namespace brelsamo {

class PipeWireMidiInput;
class SequencerMidiInput;

class MidiKeyboards : public QObject {
    Q_OBJECT

public:
    explicit MidiKeyboards(QObject* parent = nullptr);
    ~MidiKeyboards() override;

    // Whether PipeWire's way in is open now.
    bool ReadsPipeWire() const { return PipeWire_ != nullptr; }

signals:
    void NotePlayed(brelsamo::NoteIndex note);

private:
    // Any thread: the key pressed last, handed to the window's thread.
    void Press(int key);
    void HandPressedNote();
    void ConnectPipeWire();
    void PipeWireLost();

    std::unique_ptr<SequencerMidiInput> Sequencer_;
    std::unique_ptr<PipeWireMidiInput> PipeWire_;
    // The pressed note not yet handed on; NoNote when none. The wake-up descriptor is
    // written when a note comes while none waits.
    std::atomic<NoteIndex> Pressed_{NoNote};
    int WakeUp_ = -1;
    QSocketNotifier* WakeUpNotifier_ = nullptr;
    // PipeWire's folder, watched while no server answers, and the tries left after a change
    // there (a socket may show before it listens).
    QFileSystemWatcher* ServerFolder_ = nullptr;
    QTimer RetryConnect_;
    int TriesLeft_ = 0;
};

}  // namespace brelsamo
