// Prints the recordings' file names, one a line, note 1 first, as the note catalogue gives
// them. The build runs it when it configures (RecordingNames.cmake): it is the build's list
// of the files the recordings maker must make and the package holds.
#include "exercise/note_catalogue.h"

#include <iostream>

int main()
{
    for (const brelsamo::NoteRow& row : brelsamo::NoteCatalogue)
        std::cout << row.SoundFile << '\n';
    return std::cout.flush() ? 0 : 1;
}
