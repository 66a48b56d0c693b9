/*
 * Connects to PipeWire, publishes a filter node with one MIDI output port, and hands queued byte
 * messages to the graph. Three threads meet here: the caller's, the PipeWire loop's, which runs
 * the registry, core, link and state callbacks, and the graph's, which runs Process. The callbacks
 * write what they learn under the loop's lock and signal, and WaitLocked wakes on that signal to
 * test its condition again. Messages take another path, from Send or Post through the pending_
 * queue to Process, guarded by sendLock_ alone, so the graph's thread does not touch the loop's
 * lock. The constructor may stop half way with error_ set, and the destructor then takes down
 * whatever was made.
 */
#include "testing/midi_source.h"

#include "testing/processes.h"

#include <pipewire/filter.h>
#include <pipewire/pipewire.h>
#include <spa/control/control.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <utility>

namespace brelsamo::testing {

namespace {

// Status bytes with the channel nibble left zero, to be OR-ed in: channel 2 (0-based) makes a
// note-on of 0x92.
constexpr std::uint8_t NoteOnStatus = 0x90;
constexpr std::uint8_t NoteOffStatus = 0x80;
constexpr int ChannelMask = 0x0f;   // a status byte's low nibble: the channel
constexpr int DataMask = 0x7f;      // a data byte's seven bits
// One MIDI event in a sequence: its control header and the bytes' pod, padded to 8 bytes
// as every pod is.
constexpr std::size_t PodAlignment = 8;
// A control of UMP words, as PipeWire 1.4 numbers it (Debian 12's headers lack the name).
constexpr std::uint32_t UmpControl = 4;

void InitPipeWire()
{
    // Each source constructed comes through here, but the library is initialised once per process,
    // even when two are made on different threads.
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

bool IsInterface(const char* type, const char* wanted)
{
    return type != nullptr && std::strcmp(type, wanted) == 0;
}

// Reads a decimal id from a registry property, "57" giving 57. A missing dictionary or key gives
// SPA_ID_INVALID rather than 0, since 0 is a valid id (the core's).
std::uint32_t IdProperty(const spa_dict* props, const char* key)
{
    const char* value = props != nullptr ? spa_dict_lookup(props, key) : nullptr;
    return value != nullptr ? static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10)) : SPA_ID_INVALID;
}

}  // namespace

// PipeWire links these hooks into its own listener lists, so they must keep their address as long
// as they are attached; hence the heap object that the destructor deletes last.
struct MidiSource::Hooks {
    spa_hook core{};
    spa_hook registry{};
    spa_hook filter{};
};

// A bound link lives until the server removes it or the source destroys it; its proxy's
// destroy event frees this.
struct MidiSource::LinkListener {
    // With the id, leads back to the entry in links_. That entry may already be gone when a
    // callback arrives, so the id is looked up each time.
    MidiSource* source = nullptr;
    std::uint32_t id = SPA_ID_INVALID;
    pw_proxy* proxy = nullptr;
    spa_hook hook{};        // the link's info
    spa_hook proxyHook{};   // the proxy's removal and destruction
};

struct MidiSource::Callbacks {
    // Runs on the graph's thread once a cycle: writes what is pending as one sequence.
    static void Process(void* data, spa_io_position*)
    {
        // Every buffer dequeued below is queued again on every path, or the port would run out of
        // them.
        auto* self = static_cast<MidiSource*>(data);
        pw_buffer* buffer = pw_filter_dequeue_buffer(self->port_);
        if (buffer == nullptr)
            return;   // no link: nowhere to write
        spa_data& out = buffer->buffer->datas[0];
        if (out.data == nullptr) {
            pw_filter_queue_buffer(self->port_, buffer);
            return;
        }
        spa_pod_builder builder;
        spa_pod_builder_init(&builder, out.data, out.maxsize);
        spa_pod_frame frame;
        // The sequence is opened before the queue is looked at, so a cycle with nothing to send,
        // or without the lock, still delivers a valid empty sequence.
        spa_pod_builder_push_sequence(&builder, &frame, 0);
        {
            // The test's thread holds this lock only briefly; a cycle that misses it sends
            // in the next one.
            std::unique_lock lock(self->sendLock_, std::try_to_lock);
            // Trying rather than waiting keeps the graph's thread from ever blocking on the
            // test's.
            if (lock.owns_lock()) {
                while (!self->pending_.empty()) {
                    const Pending& event = self->pending_.front();
                    // A three-byte note-on needs 16 bytes of control header plus 3 rounded up to
                    // 8, so 24 in all.
                    const std::size_t needed = sizeof(spa_pod_control) +
                                               SPA_ROUND_UP_N(event.bytes.size(), PodAlignment);
                    // Room for this event and the sequence's end; the rest waits a cycle.
                    if (builder.state.offset + needed > out.maxsize)
                        break;
                    // Offset 0 puts the event at the start of the cycle; events sent in one cycle
                    // all share it and keep their queue order.
                    spa_pod_builder_control(&builder, 0, self->carries_ == Carries::UmpWords ? UmpControl : std::uint32_t{SPA_CONTROL_Midi});
                    spa_pod_builder_bytes(&builder, event.bytes.data(),
                                          static_cast<std::uint32_t>(event.bytes.size()));
                    // The ticket is copied out before pop_front, which destroys the event that the
                    // reference names.
                    self->lastSent_ = event.ticket;
                    self->lastSentSeconds_ = NowSeconds();
                    self->pending_.pop_front();
                }
                // Wakes every waiting Send, and each checks its own ticket, so a cycle that sent
                // nothing merely makes them look again.
                self->sent_.notify_all();
            }
        }
        // Closing the sequence writes its final size into its header, so it comes before the
        // offset is read as the chunk's size.
        spa_pod_builder_pop(&builder, &frame);
        out.chunk->offset = 0;
        out.chunk->size = builder.state.offset;
        out.chunk->stride = 1;
        out.chunk->flags = 0;
        pw_filter_queue_buffer(self->port_, buffer);
    }

    static void FilterState(void* data, pw_filter_state, pw_filter_state state, const char* error)
    {
        // The node's id is taken from the paused state on, once the server has given the node one.
        // Until then nodeId_ keeps its initial 0, which the constructor's wait treats as unknown.
        auto* self = static_cast<MidiSource*>(data);
        if (state == PW_FILTER_STATE_ERROR)
            self->failure_ = QString("the node failed: %1").arg(error != nullptr ? error : "no reason given");
        else if (state == PW_FILTER_STATE_PAUSED || state == PW_FILTER_STATE_STREAMING)
            self->nodeId_ = pw_filter_get_node_id(self->filter_);
        pw_thread_loop_signal(self->loop_, false);
    }

    static void Global(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                       const spa_dict* props)
    {
        // Called for objects that existed before the registry was bound as well as for new ones,
        // so the maps fill up without a separate query. Other types of object return early and
        // wake nobody.
        auto* self = static_cast<MidiSource*>(data);
        if (IsInterface(type, PW_TYPE_INTERFACE_Node)) {
            const char* name = props != nullptr ? spa_dict_lookup(props, PW_KEY_NODE_NAME) : nullptr;
            self->nodeNames_[id] = QString::fromUtf8(name != nullptr ? name : "");
        } else if (IsInterface(type, PW_TYPE_INTERFACE_Port)) {
            self->portNodes_[id] = IdProperty(props, PW_KEY_NODE_ID);
        } else if (IsInterface(type, PW_TYPE_INTERFACE_Link)) {
            Link& link = self->links_[id];
            // The ends come from the properties at first; LinkInfo overwrites them with the link's
            // own values when its info arrives.
            link.outputNode = IdProperty(props, PW_KEY_LINK_OUTPUT_NODE);
            link.inputNode = IdProperty(props, PW_KEY_LINK_INPUT_NODE);
            // Whether it is active only the link's own info tells.
            auto* proxy = static_cast<pw_proxy*>(
                pw_registry_bind(self->registry_, id, PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, 0));
            if (proxy != nullptr) {
                // Owned by the proxy's lifetime, not by the map: ProxyDestroyed deletes it, and
                // erasing the entry leaves it alive.
                link.listener = new LinkListener{self, id, proxy};
                pw_link_add_listener(reinterpret_cast<pw_link*>(proxy), &link.listener->hook, LinkEvents(),
                                     link.listener);
                pw_proxy_add_listener(proxy, &link.listener->proxyHook, ProxyEvents(), link.listener);
            }
        } else {
            return;
        }
        pw_thread_loop_signal(self->loop_, false);
    }

    static void GlobalRemove(void* data, std::uint32_t id)
    {
        // An id belongs to one kind of object, so it is erased from all three maps without asking
        // which; erasing an absent key does nothing.
        auto* self = static_cast<MidiSource*>(data);
        self->nodeNames_.erase(id);
        self->portNodes_.erase(id);
        // A removed link's proxy is destroyed once the server has removed it too
        // (ProxyRemoved): destroyed before, it would wait for a removal that never comes.
        self->links_.erase(id);
        pw_thread_loop_signal(self->loop_, false);
    }

    static void ProxyRemoved(void* data)
    {
        // Destroying the proxy raises its destroy event, so ProxyDestroyed runs within this call
        // and frees the listener.
        pw_proxy_destroy(static_cast<LinkListener*>(data)->proxy);
    }

    static void ProxyDestroyed(void* data)
    {
        auto* listener = static_cast<LinkListener*>(data);
        // Both hooks lie inside the listener, so they leave PipeWire's lists before its memory is
        // freed.
        spa_hook_remove(&listener->hook);
        spa_hook_remove(&listener->proxyHook);
        MidiSource* self = listener->source;
        // The server may reuse an id once its object is gone. Comparing the listener as well keeps
        // a late destruction of an old link from erasing the entry of a new one with the same
        // number.
        if (const auto found = self->links_.find(listener->id);
            found != self->links_.end() && found->second.listener == listener)
            self->links_.erase(found);
        delete listener;
    }

    static void LinkInfo(void* data, const pw_link_info* info)
    {
        auto* listener = static_cast<LinkListener*>(data);
        MidiSource* self = listener->source;
        const auto found = self->links_.find(listener->id);
        // The registry may have dropped the link while its proxy still lives; its info is then
        // ignored rather than bringing the entry back.
        if (found == self->links_.end())
            return;
        found->second.outputNode = info->output_node_id;
        found->second.inputNode = info->input_node_id;
        found->second.active = info->state == PW_LINK_STATE_ACTIVE;
        pw_thread_loop_signal(self->loop_, false);
    }

    static void CoreDone(void* data, std::uint32_t id, int seq)
    {
        auto* self = static_cast<MidiSource*>(data);
        // Matching the sequence number keeps a late answer to an earlier, timed-out round trip
        // from completing the current one.
        if (id == PW_ID_CORE && seq == self->syncSeq_) {
            self->syncDone_ = true;
            pw_thread_loop_signal(self->loop_, false);
        }
    }

    static void CoreError(void* data, std::uint32_t id, int, int res, const char* message)
    {
        auto* self = static_cast<MidiSource*>(data);
        // An error on the connection itself (the server gone) ends everything; one on
        // another object (a link that went away as it was bound) does not.
        if (id == PW_ID_CORE) {
            // Every wait in this class also ends on a non-empty failure_, so a lost server does
            // not cost the whole bound.
            self->failure_ = QString("PipeWire: %1 (%2)").arg(message != nullptr ? message : "",
                                                               spa_strerror(res));
            pw_thread_loop_signal(self->loop_, false);
        }
    }

    // The event tables, each with only its callbacks set (a designated initializer that
    // leaves members out draws -Wmissing-field-initializers).
    static const pw_core_events* CoreEvents()
    {
        // PipeWire keeps the pointer to an event table instead of copying it, so each table is
        // static. Callbacks left null are not called.
        static const pw_core_events events = [] {
            pw_core_events e{};
            e.version = PW_VERSION_CORE_EVENTS;
            e.done = CoreDone;
            e.error = CoreError;
            return e;
        }();
        return &events;
    }
    static const pw_registry_events* RegistryEvents()
    {
        static const pw_registry_events events = [] {
            pw_registry_events e{};
            e.version = PW_VERSION_REGISTRY_EVENTS;
            e.global = Global;
            e.global_remove = GlobalRemove;
            return e;
        }();
        return &events;
    }
    static const pw_filter_events* FilterEvents()
    {
        static const pw_filter_events events = [] {
            pw_filter_events e{};
            e.version = PW_VERSION_FILTER_EVENTS;
            e.state_changed = FilterState;
            e.process = Process;
            return e;
        }();
        return &events;
    }
    static const pw_proxy_events* ProxyEvents()
    {
        static const pw_proxy_events events = [] {
            pw_proxy_events e{};
            e.version = PW_VERSION_PROXY_EVENTS;
            e.removed = ProxyRemoved;
            e.destroy = ProxyDestroyed;
            return e;
        }();
        return &events;
    }
    static const pw_link_events* LinkEvents()
    {
        static const pw_link_events events = [] {
            pw_link_events e{};
            e.version = PW_VERSION_LINK_EVENTS;
            e.info = LinkInfo;
            return e;
        }();
        return &events;
    }
};

// Each early return sets error_, which makes IsValid false, and leaves later members null for the
// destructor to skip. From the connection on, the loop's lock is held until WaitLocked gives it
// up, so no callback runs before its listener and the members it reads are in place.
MidiSource::MidiSource(QString nodeName, int boundMs, Carries carries)
    : nodeName_(std::move(nodeName)), carries_(carries), hooks_(new Hooks)
{
    InitPipeWire();
    loop_ = pw_thread_loop_new("midi-source", nullptr);
    if (loop_ == nullptr) {
        error_ = "no PipeWire thread loop";
        return;
    }
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    // The loop's thread runs from here on, so every later use of the connection needs the lock.
    if (context_ == nullptr || pw_thread_loop_start(loop_) < 0) {
        error_ = "no PipeWire context";
        return;
    }
    pw_thread_loop_lock(loop_);
    core_ = pw_context_connect(context_, nullptr, 0);
    if (core_ == nullptr) {
        error_ = QString("could not connect to PipeWire: %1").arg(std::strerror(errno));
        pw_thread_loop_unlock(loop_);
        return;
    }
    pw_core_add_listener(core_, &hooks_->core, Callbacks::CoreEvents(), this);
    registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(registry_, &hooks_->registry, Callbacks::RegistryEvents(), this);

    const QByteArray name = nodeName_.toUtf8();
    filter_ = pw_filter_new(core_, name.constData(),
                            pw_properties_new(PW_KEY_MEDIA_TYPE, "Midi", PW_KEY_MEDIA_CATEGORY, "Playback",
                                              PW_KEY_MEDIA_CLASS, MediaClass, PW_KEY_NODE_NAME, name.constData(),
                                              PW_KEY_NODE_DESCRIPTION, name.constData(),
                                              // Scheduled by the graph's driver (the null sink's,
                                              // or the Dummy-Driver) whatever it is linked to.
                                              PW_KEY_NODE_WANT_DRIVER, "true",
                                              PW_KEY_NODE_ALWAYS_PROCESS, "true", nullptr));
    if (filter_ == nullptr) {
        error_ = QString("could not make the node: %1").arg(std::strerror(errno));
        pw_thread_loop_unlock(loop_);
        return;
    }
    pw_filter_add_listener(filter_, &hooks_->filter, Callbacks::FilterEvents(), this);
    // The port is added before the filter connects, so port_ is set by the time Process can run.
    port_ = pw_filter_add_port(filter_, PW_DIRECTION_OUTPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
                               pw_properties_new(PW_KEY_FORMAT_DSP,
                                                 carries_ == Carries::UmpWords ? "32 bit raw UMP" : "8 bit raw midi",
                                                 PW_KEY_PORT_NAME, "output", nullptr),
                               nullptr, 0);
    // PW_FILTER_FLAG_RT_PROCESS has Process called on the graph's data thread instead of the
    // loop's, which is why the queue has a lock of its own.
    if (port_ == nullptr || pw_filter_connect(filter_, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0) < 0) {
        error_ = "could not add the MIDI port";
        pw_thread_loop_unlock(loop_);
        return;
    }
    // The node's id comes from the filter's state and its port from the registry, in either order,
    // so each signal checks both. While the id is unknown only a failure ends the wait.
    const bool shown = WaitLocked(boundMs, [this] {
        if (!failure_.isEmpty() || nodeId_ == 0 || nodeId_ == SPA_ID_INVALID)
            return !failure_.isEmpty();
        for (const auto& [port, node] : portNodes_)
            if (node == nodeId_)
                return true;
        return false;
    });
    // A failure also ends the wait with success, so it is looked at before `shown`.
    if (!failure_.isEmpty())
        error_ = failure_;
    else if (!shown)
        error_ = QString("the node \"%1\" and its port did not show in the graph within %2 ms").arg(nodeName_).arg(boundMs);
    pw_thread_loop_unlock(loop_);
}

MidiSource::~MidiSource()
{
    // Without a loop nothing else was made. The order below matters: links, node, registry,
    // connection, then the thread, the context and the loop.
    if (loop_ != nullptr) {
        pw_thread_loop_lock(loop_);
        // ForgetLink erases the entry it is given, so the loop ends; the id is passed by value
        // because the entry holding it goes.
        while (!links_.empty())
            ForgetLink(links_.begin()->first);
        if (filter_ != nullptr) {
            // Detached first, so that the state changes of the destruction no longer reach
            // FilterState.
            spa_hook_remove(&hooks_->filter);
            pw_filter_destroy(filter_);
            // Gone once the registry says so, after the server has handled the removal.
            if (core_ != nullptr && failure_.isEmpty() && SyncLocked(DefaultBoundMs))
                WaitLocked(DefaultBoundMs, [this] { return !nodeNames_.contains(nodeId_) || !failure_.isEmpty(); });
        }
        // Every proxy destroyed is freed once the server has removed its object: a round
        // trip after the last one frees them all before the connection goes.
        if (registry_ != nullptr) {
            spa_hook_remove(&hooks_->registry);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
            if (failure_.isEmpty())
                SyncLocked(DefaultBoundMs);
        }
        if (core_ != nullptr)
            pw_core_disconnect(core_);
        // The lock must be released before the stop, which joins the loop's thread: that thread
        // needs the lock to finish.
        pw_thread_loop_unlock(loop_);
        pw_thread_loop_stop(loop_);
        if (context_ != nullptr)
            pw_context_destroy(context_);
        pw_thread_loop_destroy(loop_);
    }
    delete hooks_;
}

template <typename Done>
bool MidiSource::WaitLocked(int boundMs, Done done)
{
    // The deadline is an absolute time fixed once, so signals that leave `done` false do not
    // lengthen the wait. Waiting releases the lock, which lets the callbacks run; `done` itself is
    // evaluated with the lock held. At the deadline it is asked one last time, in case the change
    // came together with the timeout.
    timespec deadline{};
    pw_thread_loop_get_time(loop_, &deadline, static_cast<std::int64_t>(boundMs) * SPA_NSEC_PER_MSEC);
    while (!done()) {
        if (pw_thread_loop_timed_wait_full(loop_, &deadline) == -ETIMEDOUT)
            return done();
    }
    return true;
}

bool MidiSource::SyncLocked(int boundMs)
{
    // The answer cannot overtake these two assignments: CoreDone needs the lock, which is released
    // only in the wait. A failure ends that wait too, so syncDone_ decides the result.
    syncDone_ = false;
    syncSeq_ = pw_core_sync(core_, PW_ID_CORE, 0);
    return WaitLocked(boundMs, [this] { return syncDone_ || !failure_.isEmpty(); }) && syncDone_;
}

void MidiSource::ForgetLink(std::uint32_t id)
{
    const auto found = links_.find(id);
    if (found == links_.end())
        return;
    // The proxy's destroy event frees the listener and the entry.
    if (LinkListener* listener = found->second.listener)
        pw_proxy_destroy(listener->proxy);
    // Does something only for a link whose binding failed and so has no listener; otherwise
    // ProxyDestroyed has already erased the entry.
    links_.erase(id);
}

bool MidiSource::ActivelyLinkedLocked(const char* nodeName) const
{
    // Several nodes may bear the same name, and an active link to one of them is enough. A link
    // whose input node is not yet announced is passed over, and the signal from that node's
    // arrival has it checked again.
    for (const auto& [id, link] : links_) {
        if (link.outputNode != nodeId_ || !link.active)
            continue;
        const auto input = nodeNames_.find(link.inputNode);
        if (input != nodeNames_.end() && input->second == QString::fromUtf8(nodeName))
            return true;
    }
    return false;
}

bool MidiSource::AwaitLinkedTo(const char* nodeName, int boundMs)
{
    // An invalid source may have no loop to lock.
    if (!IsValid())
        return false;
    pw_thread_loop_lock(loop_);
    const bool linked = WaitLocked(boundMs, [&] { return ActivelyLinkedLocked(nodeName) || !failure_.isEmpty(); }) &&
                        failure_.isEmpty();
    pw_thread_loop_unlock(loop_);
    return linked;
}


bool MidiSource::Send(std::vector<std::uint8_t> bytes, int boundMs)
{
    if (!IsValid())
        return false;
    std::unique_lock lock(sendLock_);
    // Tickets rise in queue order and the queue is emptied from the front, so lastSent_ >= ticket
    // means this event is out. With tickets 3 and 4 ahead of it, ticket 5 returns once lastSent_
    // reaches 5. A ticket withdrawn after a timeout leaves a harmless gap.
    const std::uint64_t ticket = ++lastQueued_;
    pending_.push_back({ticket, std::move(bytes)});
    // The wait releases sendLock_, without which Process could never take the event.
    if (sent_.wait_for(lock, std::chrono::milliseconds(boundMs), [&] { return lastSent_ >= ticket; }))
        return true;
    // Not sent: it must not go out later, under another test's step.
    std::erase_if(pending_, [&](const Pending& event) { return event.ticket == ticket; });
    return false;
}

void MidiSource::Post(std::vector<std::uint8_t> bytes)
{
    if (!IsValid())
        return;
    std::lock_guard lock(sendLock_);
    // Draws from the same counter as Send, so a Send that follows waits until the posted events
    // have gone out as well.
    pending_.push_back({++lastQueued_, std::move(bytes)});
}

std::optional<double> MidiSource::LastSentSeconds()
{
    // Empty until a first event has gone out, then the time of the latest one, whether sent or
    // posted.
    std::lock_guard lock(sendLock_);
    return lastSentSeconds_;
}

bool MidiSource::SendNoteOn(int key, int velocity, int channel)
{
    // Key 60 at velocity 100 on channel 0 becomes 0x90 0x3c 0x64. The masks keep status and data
    // bytes apart: a key of 128 would wrap to 0 rather than set the top bit, which marks a status
    // byte.
    return Send({static_cast<std::uint8_t>(NoteOnStatus | (channel & ChannelMask)),
                 static_cast<std::uint8_t>(key & DataMask), static_cast<std::uint8_t>(velocity & DataMask)});
}

bool MidiSource::SendNoteOff(int key, int velocity, int channel)
{
    // Built as in SendNoteOn: key 60 with the default velocity and channel becomes 0x80 0x3c 0x00.
    return Send({static_cast<std::uint8_t>(NoteOffStatus | (channel & ChannelMask)),
                 static_cast<std::uint8_t>(key & DataMask), static_cast<std::uint8_t>(velocity & DataMask)});
}

}  // namespace brelsamo::testing
