// What a MIDI keyboard sends, read for the one thing the exercise takes from it: a key
// pressed. A note-on whose velocity is above 0 presses its key; a note-on of velocity 0 is a
// release, as MIDI 1.0 has it; every other message (note-offs, controllers, pitch bend,
// clock, active sensing, system exclusive) presses nothing.
#pragma once

#include "exercise/note_catalogue.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace brelsamo {

// The highest MIDI key and data byte: data bytes have the top bit clear.
constexpr int HighestMidiKey = 0x7F;

// The note of the catalogue that a MIDI key plays (mi3 = 52 up to mi4 = 64); none for a
// key outside it.
std::optional<NoteIndex> NoteOfMidiKey(int key);

// Reads MIDI 1.0 bytes as a port delivers them, one message after another: running status
// (data bytes that reuse the last channel message's status), real-time bytes (clock, active
// sensing) that may fall between any two bytes, and system exclusive of any length.
class MidiByteReader {
public:
    // Reads the next byte; the key when it completes a note-on of velocity above 0.
    std::optional<int> Read(std::uint8_t byte);

private:
    std::uint8_t status_ = 0;  // the message being read; 0 when none (data bytes are dropped)
    int dataWanted_ = 0;       // its data bytes
    int dataRead_ = 0;
    std::uint8_t firstData_ = 0;
    bool runningStatus_ = false;  // whether the status stays for the next message's data
    bool inSystemExclusive_ = false;
};

// Calls `pressed` with the key of every note-on of velocity above 0 in the bytes.
template <typename Pressed>
void ReadMidiBytes(std::span<const std::uint8_t> bytes, Pressed&& pressed)
{
    MidiByteReader reader;
    for (std::uint8_t byte : bytes)
        if (const std::optional<int> key = reader.Read(byte))
            pressed(*key);
}

// Universal MIDI Packets (MIDI 2.0's format, which PipeWire 1.4 can hand a port): the size of
// the packet that begins with this word, in 32-bit words (1 to 4).
std::size_t UmpPacketWords(std::uint32_t firstWord);

// The key of a packet when it is a note-on, MIDI 1.0's or MIDI 2.0's, of velocity above 0.
std::optional<int> PressedKeyOfUmp(std::span<const std::uint32_t> packet);

// Calls `pressed` with the key of every such note-on in the packets; a packet cut short at
// the end is dropped.
template <typename Pressed>
void ReadUmpWords(std::span<const std::uint32_t> words, Pressed&& pressed)
{
    while (!words.empty()) {
        const std::size_t size = UmpPacketWords(words.front());
        if (size > words.size())
            return;
        if (const std::optional<int> key = PressedKeyOfUmp(words.first(size)))
            pressed(*key);
        words = words.subspan(size);
    }
}

}  // namespace brelsamo
