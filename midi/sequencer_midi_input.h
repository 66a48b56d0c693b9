// MIDI keyboards as the kernel's ALSA sequencer offers them (/dev/snd/seq): a USB keyboard,
// and programs such as on-screen keyboards that write to the sequencer. Every readable port
// of another client is subscribed to the program's one input port, and ports that appear
// later too, as the sequencer announces them. The system client's timer and announce ports
// and PipeWire's own clients (which bridge the sequencer into PipeWire's graph, read there
// apart) are left alone. Nothing runs until the owner, watching the descriptors, reads.
#pragma once

#include <functional>
#include <memory>
#include <vector>

struct _snd_seq;

namespace brelsamo {

class SequencerMidiInput {
public:
    // Opens the sequencer; nullptr where the kernel has none (or it cannot be opened).
    static std::unique_ptr<SequencerMidiInput> Open();
    ~SequencerMidiInput();

    SequencerMidiInput(const SequencerMidiInput&) = delete;
    SequencerMidiInput& operator=(const SequencerMidiInput&) = delete;

    // The descriptors that become readable when events wait.
    std::vector<int> Descriptors() const;
    // Reads every waiting event, calling `pressed` with the key of each note-on of velocity
    // above 0 and subscribing new ports; never blocks.
    void ReadWaiting(const std::function<void(int key)>& pressed);

    // The sequencer client and port that receive: what a source subscribes to.
    int Client() const;
    int Port() const { return port_; }

private:
    SequencerMidiInput(_snd_seq* sequencer, int port);
    void FollowPort(int client, int port);

    _snd_seq* sequencer_;
    int port_;
};

}  // namespace brelsamo
