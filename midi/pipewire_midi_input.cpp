#include "midi/pipewire_midi_input.h"

#include "midi/midi_messages.h"

#include <pipewire/filter.h>
#include <pipewire/pipewire.h>
#include <pipewire/version.h>
#include <spa/control/control.h>
#include <spa/param/format.h>
#include <spa/pod/builder.h>
#include <spa/pod/iter.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

namespace brelsamo {

namespace {

// The port format PipeWire gives MIDI ports, MIDI 1.0 bytes, and the one PipeWire 1.4 gives
// ports of Universal MIDI Packets.
constexpr std::string_view MidiBytesFormat = "8 bit raw midi";
constexpr std::string_view MidiPacketsFormat = "32 bit raw UMP";
// A control of UMP words, as PipeWire 1.4 numbers it (Debian 12's headers lack the name).
constexpr std::uint32_t UmpControlType = 4;
// Keyboards followed at once; more are left alone.
constexpr std::size_t MaxKeyboards = 64;
// The class of the node by which PipeWire bridges the kernel's MIDI sequencer.
constexpr std::string_view SequencerBridgeClass = "Midi/Bridge";

void InitPipeWireOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// Room for the one format a keyboard's input port offers.
constexpr std::size_t FormatPodBytes = 256;

// A control format of MIDI 1.0 bytes or Universal MIDI Packets, where PipeWire knows the
// control types (1.4 on); nullptr before, where every MIDI port takes bytes.
const spa_pod* EitherControlFormat([[maybe_unused]] spa_pod_builder& builder)
{
#if PW_CHECK_VERSION(1, 4, 0)
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_application), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_control),
        SPA_FORMAT_CONTROL_types, SPA_POD_CHOICE_FLAGS_Int((1u << SPA_CONTROL_UMP) | (1u << SPA_CONTROL_Midi))));
#else
    return nullptr;
#endif
}

std::string_view PropertyOf(const spa_dict* props, const char* key)
{
    const char* value = props != nullptr ? spa_dict_lookup(props, key) : nullptr;
    return value != nullptr ? std::string_view(value) : std::string_view();
}

}  // namespace

struct PipeWireMidiInput::State {
    Handlers handlers;
    bool leaveSequencerPorts = false;

    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    spa_hook coreListener{};
    pw_registry* registry = nullptr;
    spa_hook registryListener{};
    pw_filter* filter = nullptr;
    spa_hook filterListener{};
    bool lost = false;

    // The graph as the registry shows it: the nodes' classes, the MIDI ports and the names
    // of the program's own.
    std::map<std::uint32_t, std::string> nodeClasses;
    struct Port {
        std::uint32_t node;
        bool output;
        std::string name;
    };
    std::map<std::uint32_t, Port> midiPorts;
    // The program's own node, once the server has bound it.
    std::uint32_t ownNode = SPA_ID_INVALID;

    // Each keyboard's port gets an input port of its own, linked to it alone, and removed
    // with it: a port of the program never takes a second link after its first has gone.
    // (PipeWire 1.4's control mixer, in front of each input port, crashes when a link to a
    // port is removed after a link before it was.)
    struct Keyboard {
        void* input = nullptr;      // the program's port, as pw_filter knows it
        std::string inputName;      // its port.name, by which the registry shows it
        std::size_t slot = 0;       // its place in the data thread's table
        pw_proxy* link = nullptr;
    };
    std::map<std::uint32_t, Keyboard> keyboards;  // by the keyboard's port
    std::uint64_t inputsMade = 0;
    // The input ports the data thread reads, in slots that it loads and the input's thread
    // fills and empties. A slot emptied is reused only once no cycle can still hold it.
    std::array<std::atomic<void*>, MaxKeyboards> inputs{};
    std::atomic<bool> processing{false};
    std::atomic<std::uint64_t> cycles{0};

    bool Follows(std::uint32_t portId, const Port& port) const
    {
        if (!port.output || port.node == ownNode || keyboards.contains(portId))
            return false;
        if (leaveSequencerPorts) {
            const auto node = nodeClasses.find(port.node);
            if (node != nodeClasses.end() && node->second == SequencerBridgeClass)
                return false;
        }
        return true;
    }

    void FollowEveryKeyboard()
    {
        if (ownNode == SPA_ID_INVALID)
            ownNode = pw_filter_get_node_id(filter);
        if (ownNode == SPA_ID_INVALID)
            return;
        for (const auto& [id, port] : midiPorts)
            if (Follows(id, port))
                AddInputFor(id);
        for (auto& [source, keyboard] : keyboards)
            if (keyboard.link == nullptr)
                LinkWhenShown(source, keyboard);
    }

    void AddInputFor(std::uint32_t source)
    {
        std::size_t slot = 0;
        while (slot < inputs.size() && inputs[slot].load() != nullptr)
            ++slot;
        if (slot == inputs.size())
            return;
        Keyboard keyboard;
        keyboard.inputName = "input-" + std::to_string(++inputsMade);
        keyboard.slot = slot;
        // PipeWire 1.4 links a port only to peers of a control type it takes: this one
        // takes both MIDI 1.0 bytes and Universal MIDI Packets, and reads either.
        std::uint8_t formatSpace[FormatPodBytes];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(formatSpace, sizeof formatSpace);
        const spa_pod* formats[] = {EitherControlFormat(builder)};
        const std::uint32_t formatCount = formats[0] != nullptr ? 1 : 0;
        keyboard.input = pw_filter_add_port(filter, PW_DIRECTION_INPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
                                            pw_properties_new(PW_KEY_FORMAT_DSP, MidiBytesFormat.data(),
                                                              PW_KEY_PORT_NAME, keyboard.inputName.c_str(), nullptr),
                                            formatCount != 0 ? formats : nullptr, formatCount);
        if (keyboard.input == nullptr)
            return;
        inputs[slot].store(keyboard.input);
        keyboards.emplace(source, std::move(keyboard));
    }

    // Links the keyboard's port to its input once the registry shows that input.
    void LinkWhenShown(std::uint32_t source, Keyboard& keyboard)
    {
        const auto input = std::find_if(midiPorts.begin(), midiPorts.end(), [&](const auto& entry) {
            return entry.second.node == ownNode && !entry.second.output && entry.second.name == keyboard.inputName;
        });
        const auto output = midiPorts.find(source);
        if (input == midiPorts.end() || output == midiPorts.end())
            return;
        const std::string outputNode = std::to_string(output->second.node);
        const std::string outputPort = std::to_string(source);
        const std::string inputNode = std::to_string(ownNode);
        const std::string inputPort = std::to_string(input->first);
        // The link lasts as long as the program's connection.
        pw_properties* props = pw_properties_new(PW_KEY_LINK_OUTPUT_NODE, outputNode.c_str(),
                                                 PW_KEY_LINK_OUTPUT_PORT, outputPort.c_str(),
                                                 PW_KEY_LINK_INPUT_NODE, inputNode.c_str(),
                                                 PW_KEY_LINK_INPUT_PORT, inputPort.c_str(),
                                                 PW_KEY_OBJECT_LINGER, "false", nullptr);
        keyboard.link = static_cast<pw_proxy*>(pw_core_create_object(core, "link-factory", PW_TYPE_INTERFACE_Link,
                                                                     PW_VERSION_LINK, &props->dict, 0));
        pw_properties_free(props);
    }

    // A keyboard pulled out: its input goes too.
    void Unplug(std::uint32_t source)
    {
        const auto found = keyboards.find(source);
        if (found == keyboards.end())
            return;
        Keyboard& keyboard = found->second;
        inputs[keyboard.slot].store(nullptr);
        AwaitNoCycleHolds();
        if (keyboard.link != nullptr)
            pw_proxy_destroy(keyboard.link);
        pw_filter_remove_port(keyboard.input);
        keyboards.erase(found);
    }

    // A cycle that began before a slot was emptied may still read its port: waits until it
    // has ended (a cycle's reading takes microseconds). None runs while the graph is idle.
    void AwaitNoCycleHolds() const
    {
        const std::uint64_t cycle = cycles.load();
        while (processing.load() && cycles.load() == cycle)
            std::this_thread::yield();
    }

    void Forget(std::uint32_t id)
    {
        nodeClasses.erase(id);
        midiPorts.erase(id);
        Unplug(id);
    }

    void SayLost()
    {
        if (lost)
            return;
        lost = true;
        if (handlers.lost)
            handlers.lost();
    }

    // The data thread: every input's buffer, its controls MIDI bytes or UMP words.
    void Process()
    {
        processing.store(true);
        for (std::atomic<void*>& slot : inputs)
            if (void* input = slot.load())
                Read(input);
        cycles.fetch_add(1);
        processing.store(false);
    }

    void Read(void* input)
    {
        pw_buffer* buffer = pw_filter_dequeue_buffer(input);
        if (buffer == nullptr)
            return;
        spa_data& data = buffer->buffer->datas[0];
        auto* pod = data.data != nullptr && data.chunk != nullptr
                        ? static_cast<spa_pod*>(spa_pod_from_data(data.data, data.maxsize, data.chunk->offset,
                                                                  data.chunk->size))
                        : nullptr;
        if (pod != nullptr && spa_pod_is_sequence(pod)) {
            auto* sequence = reinterpret_cast<spa_pod_sequence*>(pod);
            const auto pressed = [this](int key) { handlers.pressed(key); };
            spa_pod_control* control;
            SPA_POD_SEQUENCE_FOREACH(sequence, control)
            {
                const auto* body = static_cast<const std::uint8_t*>(SPA_POD_BODY(&control->value));
                const std::size_t size = SPA_POD_BODY_SIZE(&control->value);
                if (control->type == SPA_CONTROL_Midi)
                    ReadMidiBytes(std::span(body, size), pressed);
                else if (control->type == UmpControlType)
                    ReadUmpWords(std::span(reinterpret_cast<const std::uint32_t*>(body), size / sizeof(std::uint32_t)),
                                 pressed);
            }
        }
        pw_filter_queue_buffer(input, buffer);
    }
};

namespace {

void OnCoreError(void* data, std::uint32_t id, int, int res, const char*)
{
    // The connection itself failed: the server is gone.
    if (id == PW_ID_CORE && res == -EPIPE)
        static_cast<PipeWireMidiInput::State*>(data)->SayLost();
}

void OnGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t, const spa_dict* props)
{
    auto& state = *static_cast<PipeWireMidiInput::State*>(data);
    const std::string_view kind(type);
    if (kind == PW_TYPE_INTERFACE_Node) {
        state.nodeClasses[id] = std::string(PropertyOf(props, PW_KEY_MEDIA_CLASS));
    } else if (kind == PW_TYPE_INTERFACE_Port) {
        const std::string_view format = PropertyOf(props, PW_KEY_FORMAT_DSP);
        if (format != MidiBytesFormat && format != MidiPacketsFormat)
            return;
        const std::string node(PropertyOf(props, PW_KEY_NODE_ID));
        if (node.empty())
            return;
        state.midiPorts[id] = {static_cast<std::uint32_t>(std::stoul(node)),
                               PropertyOf(props, PW_KEY_PORT_DIRECTION) == "out",
                               std::string(PropertyOf(props, PW_KEY_PORT_NAME))};
    } else {
        return;
    }
    state.FollowEveryKeyboard();
}

void OnGlobalRemove(void* data, std::uint32_t id)
{
    static_cast<PipeWireMidiInput::State*>(data)->Forget(id);
}

void OnFilterStateChanged(void* data, pw_filter_state, pw_filter_state state, const char*)
{
    if (state == PW_FILTER_STATE_PAUSED || state == PW_FILTER_STATE_STREAMING)
        static_cast<PipeWireMidiInput::State*>(data)->FollowEveryKeyboard();
}

void OnProcess(void* data, spa_io_position*)
{
    static_cast<PipeWireMidiInput::State*>(data)->Process();
}

const pw_core_events CoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = OnCoreError;
    return events;
}();

const pw_registry_events RegistryEvents = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = OnGlobal;
    events.global_remove = OnGlobalRemove;
    return events;
}();

const pw_filter_events FilterEvents = [] {
    pw_filter_events events{};
    events.version = PW_VERSION_FILTER_EVENTS;
    events.state_changed = OnFilterStateChanged;
    events.process = OnProcess;
    return events;
}();

}  // namespace

std::unique_ptr<PipeWireMidiInput> PipeWireMidiInput::Connect(Handlers handlers, bool leaveSequencerPorts)
{
    InitPipeWireOnce();
    auto state = std::make_unique<State>();
    state->handlers = std::move(handlers);
    state->leaveSequencerPorts = leaveSequencerPorts;
    state->loop = pw_thread_loop_new("brelsamo-midi", nullptr);
    if (state->loop == nullptr)
        return nullptr;
    std::unique_ptr<PipeWireMidiInput> input(new PipeWireMidiInput(std::move(state)));
    State& s = *input->state_;
    s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0);
    if (s.context == nullptr)
        return nullptr;
    // The connection fails at once when no server listens.
    s.core = pw_context_connect(s.context, nullptr, 0);
    if (s.core == nullptr)
        return nullptr;
    pw_core_add_listener(s.core, &s.coreListener, &CoreEvents, &s);

    // The program links the keyboards itself; no session manager is to link it anywhere.
    s.filter = pw_filter_new(s.core, "Brelsamo",
                             pw_properties_new(PW_KEY_MEDIA_TYPE, "Midi", PW_KEY_MEDIA_CATEGORY, "Capture",
                                               PW_KEY_MEDIA_CLASS, "Stream/Input/Midi", PW_KEY_NODE_NAME,
                                               MidiInputNodeName, PW_KEY_NODE_DESCRIPTION, "Brelsamo",
                                               PW_KEY_NODE_AUTOCONNECT, "false", nullptr));
    if (s.filter == nullptr)
        return nullptr;
    pw_filter_add_listener(s.filter, &s.filterListener, &FilterEvents, &s);
    if (pw_filter_connect(s.filter, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0) < 0)
        return nullptr;
    s.registry = pw_core_get_registry(s.core, PW_VERSION_REGISTRY, 0);
    if (s.registry == nullptr)
        return nullptr;
    pw_registry_add_listener(s.registry, &s.registryListener, &RegistryEvents, &s);
    if (pw_thread_loop_start(s.loop) < 0)
        return nullptr;
    return input;
}

PipeWireMidiInput::PipeWireMidiInput(std::unique_ptr<State> state) : state_(std::move(state)) {}

PipeWireMidiInput::~PipeWireMidiInput()
{
    State& s = *state_;
    // Stopping the loop joins its thread; what is left is then torn down here.
    pw_thread_loop_stop(s.loop);
    for (const auto& [port, keyboard] : s.keyboards)
        if (keyboard.link != nullptr)
            pw_proxy_destroy(keyboard.link);
    if (s.registry != nullptr) {
        spa_hook_remove(&s.registryListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(s.registry));
    }
    if (s.filter != nullptr)
        pw_filter_destroy(s.filter);
    if (s.core != nullptr)
        pw_core_disconnect(s.core);
    if (s.context != nullptr)
        pw_context_destroy(s.context);
    pw_thread_loop_destroy(s.loop);
}

}  // namespace brelsamo
