// The reference for start-up and memory: the program's window with no sound. The same
// application object (icon, version), the same window class built from the same Designer
// form, with the shipped fonts, captions, colours and menus, shown the same way; but the
// sound library is not linked at all, and the window's player plays nothing. What any
// window like ours costs before sound is added.
#include "app/brelsamo_application.h"
#include "bench/silent_player.h"
#include "exercise/exercise_state.h"
#include "ui/main_window.h"

int main(int argc, char* argv[])
{
    brelsamo::BrelsamoApplication application(argc, argv);
    brelsamo::bench::SilentPlayer player;
    brelsamo::TForm1 window(brelsamo::Exercise, player);
    brelsamo::Form1 = &window;
    window.show();
    const int status = QApplication::exec();
    brelsamo::Form1 = nullptr;
    return status;
}
