// MIDI keyboards as the session's PipeWire offers them: every MIDI output port of another
// node (a program's, or a device's), linked by the program itself, as those ports appear, to
// an input port of its own node, "brelsamo.midi-in", made for it and removed when it goes.
// The ports are read in PipeWire's data thread, which hands each pressed key on at once; the
// rest runs in the input's own PipeWire thread.
#pragma once

#include <functional>
#include <memory>

namespace brelsamo {

// The program's own MIDI input node, by which the graph and its tools show it.
inline constexpr const char* MidiInputNodeName = "brelsamo.midi-in";

class PipeWireMidiInput {
public:
    struct Handlers {
        // A key pressed on a followed port: called on PipeWire's data thread, so it must not
        // block.
        std::function<void(int key)> pressed;
        // The server went away: called once, on the input's thread. The input does nothing
        // more; its owner makes a new one to connect again.
        std::function<void()> lost;
    };

    // Connects to the session's PipeWire; nullptr when none answers.
    // `leaveSequencerPorts`: the ports of PipeWire's bridge of the kernel's MIDI sequencer
    // are left alone, because the program reads that sequencer itself.
    static std::unique_ptr<PipeWireMidiInput> Connect(Handlers handlers, bool leaveSequencerPorts);
    ~PipeWireMidiInput();

    PipeWireMidiInput(const PipeWireMidiInput&) = delete;
    PipeWireMidiInput& operator=(const PipeWireMidiInput&) = delete;

    struct State;

private:
    explicit PipeWireMidiInput(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace brelsamo
