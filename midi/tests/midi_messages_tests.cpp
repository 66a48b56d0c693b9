// What a keyboard's bytes and packets press: the rules of MIDI 1.0 and of Universal MIDI
// Packets that decide which messages answer, and which keys are the catalogue's notes.
#include "midi/midi_messages.h"

#include <QTest>

#include <cstdint>
#include <vector>

using namespace brelsamo;

using Bytes = std::vector<std::uint8_t>;
using Keys = std::vector<int>;
using Words = std::vector<std::uint32_t>;

// Qt's metatype system carries the data columns between addColumn and QFETCH, so the vector types
// are declared to it here, at global scope as the macro requires.
Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(Keys)
Q_DECLARE_METATYPE(Words)

class MidiMessagesTests : public QObject {
    Q_OBJECT

private slots:
    // QTest pairs this slot with the test of the same name without `_data` and runs that test once
    // per row.
    void pressesOnlyNoteOnsAboveVelocityZero_data()
    {
        QTest::addColumn<Bytes>("bytes");
        QTest::addColumn<Keys>("pressed");
        QTest::newRow("note-on") << Bytes{0x90, 60, 100} << Keys{60};
        // The status byte's low four bits are the channel, counted from 0, so 0x9F is a note-on on
        // channel 16. Velocity 1 is the smallest that still presses.
        QTest::newRow("note-on on channel 16") << Bytes{0x9F, 52, 1} << Keys{52};
        QTest::newRow("velocity 0 is a release") << Bytes{0x90, 60, 0} << Keys{};
        QTest::newRow("note-off") << Bytes{0x80, 60, 64} << Keys{};
        QTest::newRow("running status: two more keys") << Bytes{0x90, 60, 100, 62, 90, 64, 80} << Keys{60, 62, 64};
        // A release by velocity 0 must leave the status in force: 60, 0 releases, then 61, 70
        // presses under the same 0x90.
        QTest::newRow("running status: release then press") << Bytes{0x90, 60, 100, 60, 0, 61, 70} << Keys{60, 61};
        QTest::newRow("running status of a note-off presses nothing") << Bytes{0x80, 60, 0, 62, 0} << Keys{};
        QTest::newRow("controller, pitch bend, aftertouch")
            << Bytes{0xB0, 64, 127, 0xE0, 0, 64, 0xA0, 60, 100} << Keys{};
        QTest::newRow("program change and channel pressure take one data byte")
            << Bytes{0xC0, 60, 0xD0, 60, 0x90, 61, 1} << Keys{61};
        // Real-time bytes may fall inside another message. Here one comes before the key and one
        // before the velocity, and 60 and 100 must still pair up.
        QTest::newRow("clock and active sensing between a note's bytes")
            << Bytes{0x90, 0xF8, 60, 0xFE, 100} << Keys{60};
        QTest::newRow("real time keeps the running status") << Bytes{0x90, 60, 100, 0xF8, 62, 100} << Keys{60, 62};
        QTest::newRow("system exclusive that holds note-on bytes")
            << Bytes{0xF0, 0x7E, 0x10, 60, 100, 0xF7} << Keys{};
        QTest::newRow("system exclusive ended by a status") << Bytes{0xF0, 1, 2, 0x90, 60, 100} << Keys{60};
        // After 0xF7 no status is in force, so 62 and 100 belong to no message and are dropped.
        QTest::newRow("system exclusive ends the running status") << Bytes{0x90, 60, 100, 0xF0, 1, 0xF7, 62, 100}
                                                                 << Keys{60};
        // 0xF2 takes 1 and 2 as its own data. Unlike the clock byte 0xF8 it clears the running
        // status, so 62 and 100 press nothing.
        QTest::newRow("song position cancels the running status") << Bytes{0x90, 60, 100, 0xF2, 1, 2, 62, 100}
                                                                  << Keys{60};
        QTest::newRow("data bytes with no status") << Bytes{60, 100, 62} << Keys{};
        // The first 60 never gets a velocity; the new status discards it, and 61 starts a fresh
        // key.
        QTest::newRow("a note cut short by another status") << Bytes{0x90, 60, 0x90, 61, 100} << Keys{61};
        QTest::newRow("nothing") << Bytes{} << Keys{};
    }
    void pressesOnlyNoteOnsAboveVelocityZero()
    {
        QFETCH(Bytes, bytes);
        QFETCH(Keys, pressed);
        Keys keys;
        // Keys are gathered in call order, so the comparison also catches a wrong order or a
        // repeated press.
        ReadMidiBytes(bytes, [&](int key) { keys.push_back(key); });
        QCOMPARE(keys, pressed);
    }

    void readsUniversalMidiPackets_data()
    {
        QTest::addColumn<Words>("words");
        QTest::addColumn<Keys>("pressed");
        // MIDI 1.0 channel voice: 0x2 group status key velocity.
        QTest::newRow("MIDI 1.0 note-on") << Words{0x20903C64} << Keys{60};
        QTest::newRow("MIDI 1.0 note-on of velocity 0") << Words{0x20903C00} << Keys{};
        QTest::newRow("MIDI 1.0 note-off") << Words{0x20803C40} << Keys{};
        // MIDI 2.0 channel voice: 0x4 group status key attribute, then 16-bit velocity.
        QTest::newRow("MIDI 2.0 note-on") << Words{0x40913400, 0x80000000} << Keys{52};
        // The velocity is the upper half of the second word, here 0x0000. The 0xFFFF below it is
        // attribute data and must not count as a press.
        QTest::newRow("MIDI 2.0 note-on of velocity 0") << Words{0x40913400, 0x0000FFFF} << Keys{};
        QTest::newRow("MIDI 2.0 controller") << Words{0x40B04000, 0xFFFFFFFF} << Keys{};
        // The top four bits give a packet's type, and with it its length. Type 5 spans four words,
        // so 0x903C6400 is payload despite looking like a note-on; the one-word clock follows,
        // then key 0x40, which is 64.
        QTest::newRow("after a 4-word data packet and a clock")
            << Words{0x50000000, 0x903C6400, 0, 0, 0x10F80000, 0x20904064} << Keys{64};
        // Type 4 needs two words, so the lone first word presses nothing.
        QTest::newRow("a packet cut short") << Words{0x40913400} << Keys{};
    }
    void readsUniversalMidiPackets()
    {
        QFETCH(Words, words);
        QFETCH(Keys, pressed);
        Keys keys;
        ReadUmpWords(words, [&](int key) { keys.push_back(key); });
        QCOMPARE(keys, pressed);
    }

    void readsAFloodOfBytesToTheEnd()
    {
        // Ten thousand messages of every kind, the right note among them: each is read.
        Bytes flood;
        constexpr int Messages = 10000;
        for (int i = 0; i < Messages; ++i) {
            // The note-ons in the flood have velocity 0, so none of the 10000 messages presses a
            // key.
            const Bytes message = i % 4 == 0   ? Bytes{0x90, 60, 0}
                                  : i % 4 == 1 ? Bytes{0xB0, 1, 64}
                                  : i % 4 == 2 ? Bytes{0xF8}
                                               : Bytes{0xE0, 0, 64};
            flood.insert(flood.end(), message.begin(), message.end());
        }
        // The only real press comes last, so it is reported only if everything before it was read
        // in step.
        flood.insert(flood.end(), {0x90, 63, 1});
        Keys keys;
        ReadMidiBytes(flood, [&](int key) { keys.push_back(key); });
        QCOMPARE(keys, Keys{63});
    }

    void onlyTheCataloguesKeysAreNotes_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<NoteIndex>("note");
        QTest::newRow("below mi3") << 51 << NoNote;
        QTest::newRow("mi3") << 52 << FirstNote;
        // Key 60 is eight semitones above mi3 at 52; index 9 fits a count by semitones that starts
        // at 1.
        QTest::newRow("do4") << 60 << NoteIndex{9};
        QTest::newRow("mi4") << 64 << LastNote;
        QTest::newRow("above mi4") << 65 << NoNote;
        QTest::newRow("lowest key") << 0 << NoNote;
        QTest::newRow("highest key") << HighestMidiKey << NoNote;
    }
    void onlyTheCataloguesKeysAreNotes()
    {
        QFETCH(int, key);
        QFETCH(NoteIndex, note);
        // An empty result becomes NoNote, so one column covers keys inside and outside the
        // catalogue.
        QCOMPARE(NoteOfMidiKey(key).value_or(NoNote), note);
    }
};

// The tests call plain functions and need no event loop, so this main creates no application
// object.
QTEST_APPLESS_MAIN(MidiMessagesTests)
#include "midi_messages_tests.moc"
