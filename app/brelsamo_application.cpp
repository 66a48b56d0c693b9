#include "app/brelsamo_application.h"

#include "app/identity.h"

#include <QIcon>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QString>

#include <array>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace brelsamo {

// The program's 32 x 32, 16-colour icon, compiled into the executable.
constexpr char MainIcon[] = ":/brelsamo/icons/brelsamo.xpm";

BrelsamoApplication::BrelsamoApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setWindowIcon(QIcon(QString::fromLatin1(MainIcon)));
    // Where Windows keeps a product version in the executable, Qt reports it as the
    // application's version; Linux has no such place, so it is set here.
    setApplicationVersion(QString::fromLatin1(ProductVersion));
    setDesktopFileName(QString::fromLatin1(ApplicationId));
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

namespace {

// The signals a desktop or a terminal sends to ask a program to end.
constexpr std::array TerminationSignals{SIGTERM, SIGINT, SIGHUP};

// The handler's way to the event loop: it may only write a byte to a pipe.
int signalPipe[2] = {-1, -1};

void OnTerminationSignal(int signal)
{
    // Once asked, the next such signal takes its default action: a program stuck while
    // ending can still be ended.
    for (const int each : TerminationSignals)
        std::signal(each, SIG_DFL);
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = write(signalPipe[1], &byte, sizeof byte);
}

}  // namespace

void BrelsamoApplication::QuitOnTerminationSignals()
{
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;   // the signals keep their default action: the program still ends
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    // Every running event loop ends, the error box's too; the window's then returns 0.
    connect(notifier, &QSocketNotifier::activated, this, [notifier] {
        notifier->setEnabled(false);
        QCoreApplication::exit(0);
    });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : TerminationSignals)
        sigaction(signal, &action, nullptr);
}

void ShowException(const std::exception& error)
{
    QMessageBox::critical(nullptr, QApplication::applicationName(), QString::fromUtf8(error.what()));
}

}  // namespace brelsamo
