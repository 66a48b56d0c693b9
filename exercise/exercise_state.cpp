#include "exercise/exercise_state.h"

#include <algorithm>
#include <memory>
#include <random>

namespace brelsamo {

ExerciseState Exercise;

RandomSource RandomSource::System()
{
    auto engine = std::make_shared<std::mt19937>();
    return RandomSource{
        [] { return std::time(nullptr); },
        [engine](std::uint32_t seed) { engine->seed(seed); },
        [engine] { return static_cast<std::uint32_t>((*engine)()); },
    };
}

ExerciseState::ExerciseState(RandomSource random) : Random_(std::move(random)) {}

void ExerciseState::DrawNewNote()
{
    // Re-seeded at every draw, from the time in whole seconds.
    Random_.Seed(static_cast<std::uint32_t>(Random_.Now()));

    const auto count = static_cast<std::uint32_t>(NoteCount);
    NoteIndex candidate;
    do {
        // A zero count would make every candidate 1; NoteCount is never 0.
        const std::uint32_t value = Random_.Next();
        candidate = static_cast<NoteIndex>((count == 0 ? 0 : value % count) + 1);
        CurrentNote_ = candidate;
    } while (std::find(RecentNotes_.begin(), RecentNotes_.end(), candidate) != RecentNotes_.end());

    // Shift the memory by one, dropping the oldest, and put the new note in front.
    std::copy_backward(RecentNotes_.begin(), RecentNotes_.end() - 1, RecentNotes_.end());
    RecentNotes_[0] = candidate;
}

}  // namespace brelsamo
