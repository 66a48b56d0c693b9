#include "testing/settings_portal_bus.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QThread>

#include <csignal>
#include <unistd.h>

namespace brelsamo::testing {

namespace {

constexpr int BusStartMs = 10000;   // dbus-daemon prints its address once it listens
constexpr int GsettingsMs = 10000;  // gsettings may first have dconf's service started
constexpr int StopMs = 5000;       // for a process asked to end
constexpr int BusPollMs = 20;
const QString PortalService = QStringLiteral("org.freedesktop.portal.Desktop");

}  // namespace

SettingsPortalBus::SettingsPortalBus()
{
    if (!dir_.isValid()) {
        error_ = QStringLiteral("no temporary folder");
        return;
    }
    const QString home = dir_.filePath(QStringLiteral("home"));
    const QString runtime = dir_.filePath(QStringLiteral("runtime"));
    QDir().mkpath(home + QStringLiteral("/.config"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    address_ = QStringLiteral("unix:path=") + dir_.filePath(QStringLiteral("bus"));

    // Everything the bus starts inherits this: the private home, GNOME as the desktop (the
    // portal picks its back ends by it), the session's display, and this bus.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
    environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("dconf"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
    // GTK in the back ends would otherwise start an accessibility bus of its own.
    environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    daemon_.setProcessEnvironment(environment);
    // The bus's output, and that of the services it starts, which inherit it, goes to a
    // file: a pipe held open by them would keep the test's own output open.
    daemon_.setStandardOutputFile(dir_.filePath(QStringLiteral("bus.log")));
    daemon_.setStandardErrorFile(dir_.filePath(QStringLiteral("bus.log")), QIODevice::Append);
    daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                  QStringLiteral("--nopidfile"), QStringLiteral("--address=") + address_});
    if (!daemon_.waitForStarted(BusStartMs)) {
        error_ = QStringLiteral("dbus-daemon did not start: ") + daemon_.errorString();
        return;
    }
    // Connected once it listens.
    connectionName_ = QStringLiteral("settings-portal-bus-") + dir_.path();
    QElapsedTimer clock;
    clock.start();
    while (!QDBusConnection::connectToBus(address_, connectionName_).isConnected()) {
        QDBusConnection::disconnectFromBus(connectionName_);
        if (clock.elapsed() > BusStartMs || daemon_.state() == QProcess::NotRunning) {
            error_ = QStringLiteral("the private bus never listened at ") + address_;
            return;
        }
        QThread::msleep(BusPollMs);
    }
}

SettingsPortalBus::~SettingsPortalBus()
{
    // The services the bus started: some (the KDE back end) outlive their bus, so each is
    // ended by its process id, and waited for.
    QList<pid_t> services;
    if (IsValid()) {
        const QDBusReply<QStringList> names = Connection().interface()->registeredServiceNames();
        for (const QString& name : names.value()) {
            const QDBusReply<uint> pid = Connection().interface()->servicePid(name);
            if (name.startsWith(QLatin1Char(':')) && pid.isValid() && pid_t(pid.value()) != ::getpid() &&
                !services.contains(pid_t(pid.value())))
                services.append(pid_t(pid.value()));
        }
    }
    for (const pid_t pid : services)
        ::kill(pid, SIGTERM);
    QElapsedTimer clock;
    clock.start();
    for (const pid_t pid : services) {
        while (::kill(pid, 0) == 0 && clock.elapsed() < StopMs)
            QThread::msleep(BusPollMs);
        if (::kill(pid, 0) == 0)
            ::kill(pid, SIGKILL);
    }
    if (!connectionName_.isEmpty())
        QDBusConnection::disconnectFromBus(connectionName_);
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.terminate();
        if (!daemon_.waitForFinished(StopMs)) {
            daemon_.kill();
            daemon_.waitForFinished(StopMs);
        }
    }
    // The document portal leaves its mount point without write permission.
    QFile::setPermissions(dir_.filePath(QStringLiteral("runtime/doc")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QDBusConnection SettingsPortalBus::Connection() const { return QDBusConnection(connectionName_); }

bool SettingsPortalBus::SetInterface(const QString& key, const QString& value)
{
    QProcess gsettings;
    gsettings.setProcessEnvironment(daemon_.processEnvironment());
    gsettings.setProcessChannelMode(QProcess::MergedChannels);
    gsettings.start(QStringLiteral("gsettings"),
                    {QStringLiteral("set"), QStringLiteral("org.gnome.desktop.interface"), key, value});
    if (!gsettings.waitForFinished(GsettingsMs)) {
        gsettings.kill();
        gsettings.waitForFinished(StopMs);
        error_ = QStringLiteral("gsettings set %1 %2 did not end").arg(key, value);
        return false;
    }
    if (gsettings.exitStatus() != QProcess::NormalExit || gsettings.exitCode() != 0) {
        error_ = QStringLiteral("gsettings set %1 %2: %3").arg(key, value, QString::fromLocal8Bit(gsettings.readAll()));
        return false;
    }
    return true;
}

std::optional<pid_t> SettingsPortalBus::PortalPid() const
{
    const QDBusReply<uint> pid = Connection().interface()->servicePid(PortalService);
    if (!pid.isValid())
        return std::nullopt;
    return static_cast<pid_t>(pid.value());
}

}  // namespace brelsamo::testing
