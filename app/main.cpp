// Entry point: the application object, the one window, the event loop; exit code 0.
#include "app/brelsamo_application.h"
#include "app/display_platform.h"
#include "app/identity.h"
#include "exercise/exercise_state.h"
#include "midi/midi_keyboards.h"
#include "sound/audio_output.h"
#include "sound/note_playback.h"
#include "ui/contrast_style.h"
#include "ui/desktop_appearance.h"
#include "ui/main_window.h"
#include "ui/text_zoom.h"

#include <QDBusConnection>
#include <QEvent>
#include <QMetaObject>
#include <exception>
#include <functional>
#include <memory>
#include <string_view>

// The sound outputs tell the sound server the application id from a copy of their own.
static_assert(std::string_view(brelsamo::SoundApplicationIcon) == brelsamo::ApplicationId,
              "the sound outputs name the program by its application id");

namespace {

// The alert for a note that cannot be played, when the desktop's bell sound is missing.
// The player may call it from its own thread; the bell rings on the window's thread.
void RingBell()
{
    QMetaObject::invokeMethod(qApp, [] { QApplication::beep(); }, Qt::QueuedConnection);
}

// Runs `connect` (the player's connection to the sound server, the MIDI keyboards) once the
// window has been painted for the first time, so that the window never waits for them.
class ConnectAfterFirstPaint : public QObject {
public:
    explicit ConnectAfterFirstPaint(std::function<void()> connect) : connect_(std::move(connect)) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !connected_) {
            connected_ = true;
            watched->removeEventFilter(this);
            // Queued: runs once this paint has been drawn and shown.
            QMetaObject::invokeMethod(this, [this] { connect_(); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    std::function<void()> connect_;
    bool connected_ = false;
};

void RunWindow(brelsamo::SettingsPortal& portal, brelsamo::TextZoom& zoom)
{
    brelsamo::NotePlayback player({.outputs = brelsamo::SoundOutputs::ServerThenSdl,
                                   .fallbackAlert = RingBell,
                                   .bellPath = brelsamo::DesktopBellPath,
                                   .connectNow = false});
    brelsamo::TForm1 window(brelsamo::Exercise, player);
    brelsamo::Form1 = &window;
    // The desktop's larger text, at start and while the window is open.
    window.SetTextZoom(zoom.Factor());
    QObject::connect(&zoom, &brelsamo::TextZoom::FactorChanged, &window, &brelsamo::TForm1::SetTextZoom);
    QObject::connect(&zoom, &brelsamo::TextZoom::QtScaleChanged, &window, &brelsamo::TForm1::FitAfterScaleChange);
    // Any MIDI keyboard answers as the note's key does.
    std::unique_ptr<brelsamo::MidiKeyboards> keyboards;
    ConnectAfterFirstPaint connector([&] {
        player.Connect();
        keyboards = std::make_unique<brelsamo::MidiKeyboards>();
        QObject::connect(keyboards.get(), &brelsamo::MidiKeyboards::NotePlayed, &window,
                         &brelsamo::TForm1::NotePlayedOnKeyboard);
    });
    window.installEventFilter(&connector);
    try {
        // In the desktop's colours and at its zoom from the first frame.
        const int firstShowDeadlineMs =
            brelsamo::PortalIsRunning(QDBusConnection::sessionBus()) ? brelsamo::FirstShowDeadlineMs : 0;
        brelsamo::ShowOnceSettled(window, firstShowDeadlineMs, portal, zoom);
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
    brelsamo::ChooseDisplayPlatform();
    brelsamo::BrelsamoApplication application(argc, argv);
    application.QuitOnTerminationSignals();
    // A focus ring and, under high contrast, button edges that show, around Qt's own style.
    brelsamo::InstallContrastStyle();
    // The desktop's dark preference, followed application-wide: the menus, the drop-down
    // lists and the error box too, which outlives the window.
    brelsamo::SettingsPortal portal(QDBusConnection::sessionBus());
    brelsamo::DesktopPalette desktopPalette(portal);
    // The desktop's larger-text setting: the window zooms with it, the application font too.
    brelsamo::TextZoom textZoom(QDBusConnection::sessionBus());
    try {
        RunWindow(portal, textZoom);
    } catch (const std::exception& error) {
        brelsamo::ShowException(error);
    }
    return 0;
}
