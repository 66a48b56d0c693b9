#include "app/brelsamo_application.h"

#include "app/version.h"

#include <QIcon>
#include <QMessageBox>
#include <QString>

namespace brelsamo {

// The program's 32 x 32, 16-colour icon, compiled into the executable.
constexpr char MainIcon[] = ":/brelsamo/icons/brelsamo.xpm";
// Desktop entry that starts the program; lets the desktop match its windows to it.
constexpr char DesktopFileName[] = "org.example.Brelsamo";

BrelsamoApplication::BrelsamoApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setWindowIcon(QIcon(QString::fromLatin1(MainIcon)));
    // Where Windows keeps a product version in the executable, Qt reports it as the
    // application's version; Linux has no such place, so it is set here.
    setApplicationVersion(QString::fromLatin1(ProductVersion));
    setDesktopFileName(QString::fromLatin1(DesktopFileName));
}

bool BrelsamoApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ShowException(error);
        return false;
    }
}

void ShowException(const std::exception& error)
{
    QMessageBox::critical(nullptr, QApplication::applicationName(), QString::fromUtf8(error.what()));
}

}  // namespace brelsamo
