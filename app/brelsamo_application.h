// The application object: Qt's, plus the program's icon and version, and the last-resort
// error box for a standard exception that escapes an event handler.
#pragma once

#include <QApplication>
#include <exception>

namespace brelsamo {

class BrelsamoApplication : public QApplication {
    Q_OBJECT

public:
    BrelsamoApplication(int& argc, char** argv);

    // Qt does not catch exceptions thrown by slots and event handlers: they are caught
    // here, shown, and the event loop goes on.
    bool notify(QObject* receiver, QEvent* event) override;

    // SIGTERM, SIGINT and SIGHUP (a session that ends, Ctrl+C in a terminal) end the event
    // loop as "Quitter" does, so the program closes its sound and exits with status 0. A
    // second such signal, while the first is still being handled, ends it at once.
    void QuitOnTerminationSignals();
};

// Shows the exception's message in the standard error box and waits until it is closed.
void ShowException(const std::exception& error);

}  // namespace brelsamo
