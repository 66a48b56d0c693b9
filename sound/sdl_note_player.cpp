#include "sound/sdl_note_player.h"

namespace brelsamo {

struct SdlNotePlayer::Worker {};

SdlNotePlayer::SdlNotePlayer(std::function<void()>) : worker_(std::make_unique<Worker>()) {}

SdlNotePlayer::~SdlNotePlayer() = default;

void SdlNotePlayer::PlayNote(NoteIndex) {}

}  // namespace brelsamo
