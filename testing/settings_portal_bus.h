// A private session bus on which D-Bus starts the real settings portal
// (xdg-desktop-portal and its GNOME and GTK back ends) for a private home whose GNOME
// settings live in dconf, and a way to change them as GNOME's Settings does (gsettings).
// The portal's GTK back end needs an X display: run inside a session with --x.
#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <optional>

#include <sys/types.h>

namespace brelsamo::testing {

class SettingsPortalBus {
public:
    // Starts the bus; IsValid() tells whether it listens.
    SettingsPortalBus();
    ~SettingsPortalBus();
    SettingsPortalBus(const SettingsPortalBus&) = delete;
    SettingsPortalBus& operator=(const SettingsPortalBus&) = delete;

    bool IsValid() const { return Connection().isConnected(); }
    QString Error() const { return error_; }
    QDBusConnection Connection() const;
    // gsettings set org.gnome.desktop.interface <key> <value>; false with Error() set when
    // it fails or outlives its deadline.
    bool SetInterface(const QString& key, const QString& value);
    // The portal's process once the bus has started it, or nullopt.
    std::optional<pid_t> PortalPid() const;

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
    QString connectionName_;
    QString error_;
};

}  // namespace brelsamo::testing
