// A MIDI keyboard in the session's PipeWire graph, as the tests plug one in: a node of its
// own with one MIDI output port ("8 bit raw midi"), made when it is constructed and removed
// when it is destroyed, as a keyboard plugged in and pulled out. It sends raw MIDI 1.0 bytes
// in the next graph cycle, and tells when a link from its port to a node of a given name
// has come up, as the registry shows it.
#pragma once

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_registry;
struct pw_filter;

namespace brelsamo::testing {

class MidiSource {
public:
    // A keyboard's node, of media class "Midi/Source", a MIDI source as a device's is.
    static constexpr const char* MediaClass = "Midi/Source";
    // A local server answers at once; under a sanitizer, on a loaded two-core machine, a
    // graph cycle or a round trip may take far longer than its usual few milliseconds.
    static constexpr int DefaultBoundMs = 10000;

    // Connects to the PipeWire the environment names (PIPEWIRE_RUNTIME_DIR, PIPEWIRE_REMOTE)
    // and waits, for at most boundMs, until its node with its port is in the graph.
    // Check IsValid.
    // What the port carries: MIDI 1.0 bytes, or Universal MIDI Packets (PipeWire 1.4 on),
    // whose 32-bit words Send then takes in the machine's byte order.
    enum class Carries { MidiBytes, UmpWords };
    explicit MidiSource(QString nodeName, int boundMs = DefaultBoundMs, Carries carries = Carries::MidiBytes);
    // Removes the node, and waits (bounded) until the server has taken it away.
    ~MidiSource();
    MidiSource(const MidiSource&) = delete;
    MidiSource& operator=(const MidiSource&) = delete;

    bool IsValid() const { return error_.isEmpty(); }
    const QString& Error() const { return error_; }
    const QString& NodeName() const { return nodeName_; }
    std::uint32_t NodeId() const { return nodeId_; }

    // Waits until a link from this source's port to a node named `nodeName` is active: its
    // format agreed and its buffers in place, so that what is sent next arrives.
    bool AwaitLinkedTo(const char* nodeName, int boundMs = DefaultBoundMs);

    // Sends these bytes as one MIDI event in the next graph cycle, whatever they hold (a
    // whole message, several under running status, a part of one), and waits until the
    // cycle has written it out; false when no cycle took it within boundMs.
    bool Send(std::vector<std::uint8_t> bytes, int boundMs = DefaultBoundMs);
    // Queues the bytes for the next cycle and returns at once (for a benchmark, whose thread
    // must not wait); LastSentSeconds then tells when a cycle wrote them out, on the
    // monotonic clock of NowSeconds (testing/processes.h).
    void Post(std::vector<std::uint8_t> bytes);
    std::optional<double> LastSentSeconds();
    // A note-on, on channel 1 unless told (0-based channel, 0 to 15); velocity 0 is a note-off
    // by MIDI's convention.
    bool SendNoteOn(int key, int velocity, int channel = 0);
    bool SendNoteOff(int key, int velocity = 0, int channel = 0);

private:
    struct LinkListener;   // a bound link proxy and its listener
    struct Link {
        std::uint32_t outputNode = 0;
        std::uint32_t inputNode = 0;
        bool active = false;
        LinkListener* listener = nullptr;
    };

    // The PipeWire callbacks, with the exact signatures PipeWire calls them with.
    struct Callbacks;

    // With the loop's lock held: waits until `done` holds or boundMs have passed.
    template <typename Done>
    bool WaitLocked(int boundMs, Done done);
    // Whether an active link from this source to a node of that name is there.
    bool ActivelyLinkedLocked(const char* nodeName) const;
    // A round trip to the server, with the loop's lock held.
    bool SyncLocked(int boundMs);
    void ForgetLink(std::uint32_t id);

    QString nodeName_;
    Carries carries_ = Carries::MidiBytes;
    QString error_;
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_registry* registry_ = nullptr;
    pw_filter* filter_ = nullptr;
    void* port_ = nullptr;
    struct Hooks;
    Hooks* hooks_ = nullptr;   // the listeners' hooks, which must outlive their objects

    // Guarded by the loop's lock.
    std::uint32_t nodeId_ = 0;
    QString failure_;   // what went wrong on the connection, from a callback
    int syncSeq_ = -1;
    bool syncDone_ = false;
    std::map<std::uint32_t, QString> nodeNames_;         // every node, by id
    std::map<std::uint32_t, std::uint32_t> portNodes_;   // every port's node
    std::map<std::uint32_t, Link> links_;

    // What the graph's thread is to send, and how far it got; guarded by sendLock_.
    struct Pending {
        std::uint64_t ticket = 0;
        std::vector<std::uint8_t> bytes;
    };
    std::mutex sendLock_;
    std::condition_variable sent_;
    std::deque<Pending> pending_;
    std::uint64_t lastQueued_ = 0;
    std::uint64_t lastSent_ = 0;
    std::optional<double> lastSentSeconds_;
};

}  // namespace brelsamo::testing
