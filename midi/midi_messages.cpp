#include "midi/midi_messages.h"

namespace brelsamo {

namespace {

// Status bytes have the top bit set; 0xF8 and above are real-time messages of one byte.
constexpr std::uint8_t StatusBit = 0x80;
constexpr std::uint8_t FirstRealTime = 0xF8;
constexpr std::uint8_t SystemExclusiveStart = 0xF0;
constexpr std::uint8_t SystemExclusiveEnd = 0xF7;
constexpr std::uint8_t FirstSystemCommon = 0xF0;
// A channel message's kind is its status's high nibble; the low nibble is its channel.
constexpr std::uint8_t KindMask = 0xF0;
constexpr std::uint8_t NoteOn = 0x90;
constexpr std::uint8_t ProgramChange = 0xC0;
constexpr std::uint8_t ChannelPressure = 0xD0;
// System common messages with data: time code quarter frame and song select take one byte,
// song position two.
constexpr std::uint8_t TimeCodeQuarterFrame = 0xF1;
constexpr std::uint8_t SongPosition = 0xF2;
constexpr std::uint8_t SongSelect = 0xF3;

int DataBytesOf(std::uint8_t status)
{
    if (status < FirstSystemCommon) {
        const std::uint8_t kind = status & KindMask;
        return kind == ProgramChange || kind == ChannelPressure ? 1 : 2;
    }
    switch (status) {
    case TimeCodeQuarterFrame:
    case SongSelect:
        return 1;
    case SongPosition:
        return 2;
    default:
        return 0;
    }
}

// A UMP's message type is its first word's top nibble.
constexpr int UmpTypeShift = 28;
constexpr std::uint32_t UmpTypeMask = 0xF;
constexpr std::uint32_t UmpMidi1ChannelVoice = 0x2;
constexpr std::uint32_t UmpMidi2ChannelVoice = 0x4;
// The packet size of each message type, in words (UMP 1.1, table 4).
constexpr std::size_t UmpWordsByType[16] = {1, 1, 1, 2, 2, 4, 1, 1, 2, 2, 2, 3, 3, 4, 4, 4};
// In a channel voice message: the status byte, then the key, in the first word; MIDI 1.0's
// velocity is its last byte, MIDI 2.0's the second word's top 16 bits.
constexpr int UmpStatusShift = 16;
constexpr int UmpKeyShift = 8;
constexpr std::uint32_t ByteMask = 0xFF;
constexpr std::uint32_t DataMask = 0x7F;
constexpr int UmpMidi2VelocityShift = 16;

}  // namespace

std::optional<NoteIndex> NoteOfMidiKey(int key)
{
    const NoteIndex note = FirstNote + (key - MidiKeyOfFirstNote);
    if (note < FirstNote || note > LastNote)
        return std::nullopt;
    return note;
}

std::optional<int> MidiByteReader::Read(std::uint8_t byte)
{
    if (byte >= FirstRealTime)
        return std::nullopt;
    if (byte & StatusBit) {
        // Any status but real time ends a system exclusive; its end byte says nothing more.
        inSystemExclusive_ = byte == SystemExclusiveStart;
        status_ = byte == SystemExclusiveStart || byte == SystemExclusiveEnd ? 0 : byte;
        dataWanted_ = DataBytesOf(byte);
        dataRead_ = 0;
        // Only channel messages set a running status; system common ones cancel it.
        runningStatus_ = byte < FirstSystemCommon;
        if (status_ != 0 && dataWanted_ == 0)
            status_ = 0;
        return std::nullopt;
    }
    if (inSystemExclusive_ || status_ == 0)
        return std::nullopt;
    if (dataRead_ == 0)
        firstData_ = byte;
    if (++dataRead_ < dataWanted_)
        return std::nullopt;
    const std::uint8_t status = status_;
    dataRead_ = 0;
    if (!runningStatus_)
        status_ = 0;
    if ((status & KindMask) == NoteOn && byte != 0)
        return firstData_;
    return std::nullopt;
}

std::size_t UmpPacketWords(std::uint32_t firstWord)
{
    return UmpWordsByType[(firstWord >> UmpTypeShift) & UmpTypeMask];
}

std::optional<int> PressedKeyOfUmp(std::span<const std::uint32_t> packet)
{
    if (packet.empty())
        return std::nullopt;
    const std::uint32_t first = packet[0];
    const std::uint32_t type = (first >> UmpTypeShift) & UmpTypeMask;
    if (packet.size() != UmpWordsByType[type] ||
        (type != UmpMidi1ChannelVoice && type != UmpMidi2ChannelVoice))
        return std::nullopt;
    if ((((first >> UmpStatusShift) & ByteMask) & KindMask) != NoteOn)
        return std::nullopt;
    const std::uint32_t velocity =
        type == UmpMidi1ChannelVoice ? first & DataMask : packet[1] >> UmpMidi2VelocityShift;
    if (velocity == 0)
        return std::nullopt;
    return static_cast<int>((first >> UmpKeyShift) & DataMask);
}

}  // namespace brelsamo
