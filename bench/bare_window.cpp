// The floor for start-up and memory: an empty Qt Widgets window of the program's size and
// place, from a Designer form compiled by uic, shown by a plain QApplication.
#include "ui_bare_window.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QMainWindow window;
    Ui::BareWindow form;
    form.setupUi(&window);
    window.show();
    return QApplication::exec();
}
