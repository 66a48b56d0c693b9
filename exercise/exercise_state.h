// The state of the exercise: which note is asked, which five were asked lately,
// how the next one is drawn (never one of the last five) and how an answer is judged.
#pragma once

#include "exercise/note_catalogue.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>

namespace brelsamo {

constexpr std::size_t RecentNoteCount = 5;
// A draw goes on until it finds a note that is none of the last five: there must be one.
static_assert(static_cast<std::size_t>(NoteCount) > RecentNoteCount, "more notes than the draw remembers");

// Where a draw takes its seed and its random values from. Each draw seeds the
// generator from the clock's whole seconds, then takes values until one is accepted.
struct RandomSource {
    std::function<std::time_t()> Now;                 // calendar time in whole seconds
    std::function<void(std::uint32_t seed)> Seed;
    std::function<std::uint32_t()> Next;              // uniform, range far larger than NoteCount

    // std::time and a Mersenne twister.
    static RandomSource System();
};

class ExerciseState {
public:
    explicit ExerciseState(RandomSource random = RandomSource::System());

    // Draws a note that is none of the last five and makes it the current one.
    void DrawNewNote();

    // True exactly when the answer is the current note; changes nothing.
    bool IsCorrectAnswer(NoteIndex answer) const { return answer == CurrentNote_; }

    NoteIndex CurrentNote() const { return CurrentNote_; }
    // Newest in slot 0; slots not yet reached by five draws hold 0.
    const std::array<NoteIndex, RecentNoteCount>& RecentNotes() const { return RecentNotes_; }

private:
    RandomSource Random_;
    NoteIndex CurrentNote_ = NoNote;
    std::array<NoteIndex, RecentNoteCount> RecentNotes_{};
};

// The one exercise of the run, living from start-up to exit.
extern ExerciseState Exercise;

}  // namespace brelsamo
