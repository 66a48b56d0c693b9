/*
 * Opens a non-blocking ALSA sequencer client with one input port, subscribes other clients' source
 * ports to it, and turns the events that arrive into calls with a key number. Open scans the ports
 * already there, while ReadWaiting meets later ones as announcements in the same event queue as
 * the notes. Both pass through FollowPort, which decides what is subscribed. No thread is started
 * here, so new ports are followed only when the owner calls ReadWaiting.
 */
#include "midi/sequencer_midi_input.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <poll.h>
#include <unistd.h>
#include <string_view>

namespace brelsamo {

namespace {

// The kernel's sequencer.
constexpr const char* SequencerDevice = "/dev/snd/seq";
// PipeWire's clients of the sequencer are named so ("PipeWire-System", "PipeWire-RT-Event").
constexpr std::string_view PipeWireClientPrefix = "PipeWire";
// A port is a source when others may read it and subscribe to it.
constexpr unsigned SourceCapabilities = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;

}  // namespace

std::unique_ptr<SequencerMidiInput> SequencerMidiInput::Open()
{
    // Without the kernel's device alsa-lib would print its failure to open it at every start.
    if (access(SequencerDevice, F_OK) != 0)
        return nullptr;
    snd_seq_t* sequencer = nullptr;
    if (snd_seq_open(&sequencer, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0)
        return nullptr;
    snd_seq_set_client_name(sequencer, "Brelsamo");
    const int port = snd_seq_create_simple_port(sequencer, "Brelsamo", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                                SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    // No object owns the handle yet, so this path closes it by hand; from the construction below
    // on, the destructor does.
    if (port < 0) {
        snd_seq_close(sequencer);
        return nullptr;
    }
    std::unique_ptr<SequencerMidiInput> input(new SequencerMidiInput(sequencer, port));
    // Ports that start and end are announced by the system client.
    snd_seq_connect_from(sequencer, port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* portInfo;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&portInfo);
    // The query looks for the next id above the one given, so -1 makes the scan begin with client
    // 0; the port scan restarts at -1 for each client.
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(sequencer, client) >= 0) {
        snd_seq_port_info_set_client(portInfo, snd_seq_client_info_get_client(client));
        snd_seq_port_info_set_port(portInfo, -1);
        while (snd_seq_query_next_port(sequencer, portInfo) >= 0)
            input->FollowPort(snd_seq_port_info_get_client(portInfo), snd_seq_port_info_get_port(portInfo));
    }
    return input;
}

SequencerMidiInput::SequencerMidiInput(snd_seq_t* sequencer, int port) : sequencer_(sequencer), port_(port) {}

SequencerMidiInput::~SequencerMidiInput()
{
    snd_seq_close(sequencer_);
}

int SequencerMidiInput::Client() const
{
    return snd_seq_client_id(sequencer_);
}

std::vector<int> SequencerMidiInput::Descriptors() const
{
    std::vector<pollfd> polls(static_cast<std::size_t>(snd_seq_poll_descriptors_count(sequencer_, POLLIN)));
    const int count = snd_seq_poll_descriptors(sequencer_, polls.data(), static_cast<unsigned>(polls.size()), POLLIN);
    std::vector<int> descriptors;
    for (int i = 0; i < count; ++i)
        descriptors.push_back(polls[static_cast<std::size_t>(i)].fd);
    return descriptors;
}

// Failures are dropped silently: a port may vanish between its announcement and these queries. A
// port both announced and found by Open's scan comes here twice, and the sequencer refuses the
// second identical subscription, so its notes are not doubled.
void SequencerMidiInput::FollowPort(int client, int port)
{
    if (client == SND_SEQ_CLIENT_SYSTEM || client == Client())
        return;
    snd_seq_client_info_t* clientInfo;
    snd_seq_port_info_t* portInfo;
    snd_seq_client_info_alloca(&clientInfo);
    snd_seq_port_info_alloca(&portInfo);
    if (snd_seq_get_any_client_info(sequencer_, client, clientInfo) < 0 ||
        snd_seq_get_any_port_info(sequencer_, client, port, portInfo) < 0)
        return;
    if (std::string_view(snd_seq_client_info_get_name(clientInfo)).starts_with(PipeWireClientPrefix))
        return;
    const unsigned capabilities = snd_seq_port_info_get_capability(portInfo);
    // Both bits must be set: a port with READ alone can't be subscribed to, and gives a masked
    // value different from SourceCapabilities.
    if ((capabilities & SourceCapabilities) != SourceCapabilities || (capabilities & SND_SEQ_PORT_CAP_NO_EXPORT))
        return;
    snd_seq_connect_from(sequencer_, port_, client, port);
}

void SequencerMidiInput::ReadWaiting(const std::function<void(int key)>& pressed)
{
    for (;;) {
        snd_seq_event_t* event = nullptr;
        // The event lies in alsa-lib's own buffer and is valid only until the next read, so it is
        // used at once and not freed. With the queue empty, non-blocking mode gives -EAGAIN, which
        // ends the loop below.
        const int result = snd_seq_event_input(sequencer_, &event);
        // -ENOSPC: events were lost to a full queue; the next ones still come.
        if (result == -ENOSPC)
            continue;
        if (result < 0 || event == nullptr)
            return;
        switch (event->type) {
        case SND_SEQ_EVENT_NOTEON:
            // By MIDI convention a note-on of velocity 0 is a release.
            if (event->data.note.velocity != 0)
                pressed(event->data.note.note);
            break;
        case SND_SEQ_EVENT_PORT_START:
            FollowPort(event->data.addr.client, event->data.addr.port);
            break;
        default:
            break;
        }
    }
}

}  // namespace brelsamo
