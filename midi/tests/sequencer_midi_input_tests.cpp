// The kernel's ALSA sequencer as a way in: a keyboard's port, there before the input opens
// or appearing after, is followed, and its note-ons arrive. Runs where the machine has the
// sequencer (/dev/snd/seq); elsewhere every test says it skipped.
#include "midi/sequencer_midi_input.h"

#include <QFileInfo>
#include <QTest>

#include <alsa/asoundlib.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

using namespace brelsamo;

namespace {

// How long a subscription or a note may take to arrive, with room for a busy machine.
constexpr std::chrono::milliseconds ArrivalDeadline{10000};
constexpr int PollSliceMs = 100;

// A keyboard as the sequencer shows one: a client with one readable port.
class SequencerKeyboard {
public:
    SequencerKeyboard()
    {
        if (snd_seq_open(&sequencer_, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0)
            sequencer_ = nullptr;
        else
            port_ = snd_seq_create_simple_port(sequencer_, "keyboard", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                               SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE);
    }
    ~SequencerKeyboard()
    {
        if (sequencer_ != nullptr)
            snd_seq_close(sequencer_);
    }
    bool IsOpen() const { return sequencer_ != nullptr && port_ >= 0; }

    bool IsSubscribedBy(const SequencerMidiInput& input) const
    {
        snd_seq_addr_t sender{static_cast<unsigned char>(snd_seq_client_id(sequencer_)), static_cast<unsigned char>(port_)};
        snd_seq_addr_t receiver{static_cast<unsigned char>(input.Client()), static_cast<unsigned char>(input.Port())};
        snd_seq_port_subscribe_t* subscription;
        snd_seq_port_subscribe_alloca(&subscription);
        snd_seq_port_subscribe_set_sender(subscription, &sender);
        snd_seq_port_subscribe_set_dest(subscription, &receiver);
        return snd_seq_get_port_subscription(sequencer_, subscription) == 0;
    }

    void PlayNote(int key, int velocity)
    {
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        snd_seq_ev_set_source(&event, port_);
        snd_seq_ev_set_subs(&event);
        snd_seq_ev_set_direct(&event);
        snd_seq_ev_set_noteon(&event, 0, key, velocity);
        snd_seq_event_output_direct(sequencer_, &event);
    }

private:
    snd_seq_t* sequencer_ = nullptr;
    int port_ = -1;
};

// Reads the input until `done` holds or the deadline passes.
template <typename Done>
bool ReadUntil(SequencerMidiInput& input, std::vector<int>& keys, Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + ArrivalDeadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::vector<pollfd> polls;
        for (int descriptor : input.Descriptors())
            polls.push_back({descriptor, POLLIN, 0});
        poll(polls.data(), polls.size(), PollSliceMs);
        input.ReadWaiting([&](int key) { keys.push_back(key); });
    }
    return true;
}

}  // namespace

class SequencerMidiInputTests : public QObject {
    Q_OBJECT

private slots:
    void followsKeyboardsPresentAndPluggedInLater()
    {
        SequencerKeyboard present;
        QVERIFY(present.IsOpen());
        std::unique_ptr<SequencerMidiInput> input = SequencerMidiInput::Open();
        QVERIFY(input != nullptr);
        QVERIFY(present.IsSubscribedBy(*input));

        std::vector<int> keys;
        SequencerKeyboard pluggedIn;
        QVERIFY(pluggedIn.IsOpen());
        QVERIFY(ReadUntil(*input, keys, [&] { return pluggedIn.IsSubscribedBy(*input); }));

        // A release (velocity 0) presses nothing; every other key is handed on as it is.
        present.PlayNote(60, 100);
        present.PlayNote(60, 0);
        pluggedIn.PlayNote(70, 1);
        QVERIFY(ReadUntil(*input, keys, [&] { return keys.size() >= 2; }));
        QCOMPARE(keys, (std::vector<int>{60, 70}));
    }
};

// Without the sequencer the whole test is a skip, which CTest reports as one (exit code 77).
constexpr int SkippedExitCode = 77;

int main(int argc, char* argv[])
{
    if (!QFileInfo::exists(QStringLiteral("/dev/snd/seq"))) {
        std::fputs("SKIPPED: this machine has no ALSA sequencer (/dev/snd/seq); the kernel's MIDI way in is not "
                   "tested here\n",
                   stdout);
        return SkippedExitCode;
    }
    SequencerMidiInputTests tests;
    return QTest::qExec(&tests, argc, argv);
}
#include "sequencer_midi_input_tests.moc"
