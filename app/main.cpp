// Entry point: the application object, the one window, the event loop; exit code 0.
#include "app/brelsamo_application.h"
#include "sound/sdl_note_player.h"
#include "ui/main_window.h"

#include <QMetaObject>
#include <exception>

namespace {

// The alert for a note that cannot be played, when the desktop's bell sound is missing.
// The player may call it from its own thread; the bell rings on the window's thread.
void RingBell()
{
    QMetaObject::invokeMethod(qApp, [] { QApplication::beep(); }, Qt::QueuedConnection);
}

void RunWindow()
{
    brelsamo::SdlNotePlayer player(RingBell);
    brelsamo::TForm1 window(player);
    brelsamo::Form1 = &window;
    try {
        window.show();
        QApplication::exec();
    } catch (...) {
        brelsamo::Form1 = nullptr;
        throw;
    }
    brelsamo::Form1 = nullptr;
}

}  // namespace

// The arguments go to Qt alone (e.g. -platform); the program itself reads none.
int main(int argc, char* argv[])
{
    brelsamo::BrelsamoApplication application(argc, argv);
    try {
        RunWindow();
    } catch (const std::exception& error) {
        brelsamo::ShowException(error);
    }
    return 0;
}
