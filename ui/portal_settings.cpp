#include "ui/portal_settings.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QMap>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <optional>

namespace brelsamo {

namespace {

const QString PortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString SettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
// ReadOne came with version 2 of the interface; Read, which every version has, wraps its
// answer in one more variant.
const QString ReadOneMethod = QStringLiteral("ReadOne");
const QString ReadMethod = QStringLiteral("Read");
// Every version has ReadAll too, of the namespaces named; Plasma 6.7's back end serves its
// kdeglobals groups (org.kde.kdeglobals.General) through it alone, and answers a Read of
// them with "not supported".
const QString ReadAllMethod = QStringLiteral("ReadAll");
const QString UnknownMethodError = QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");
// A portal that did not answer in time is not asked again.
const QString NoReplyError = QStringLiteral("org.freedesktop.DBus.Error.NoReply");

// The bus daemon answers at once: it does no more than look the name up.
constexpr int RunningAnswerMs = 250;

// The variant inside a D-Bus variant, however deep Read nested it.
QVariant Unwrapped(QVariant value)
{
    while (value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

QString Name(const QString& group, const QString& key) { return group + u'/' + key; }

// The key's value in ReadAll's answer (namespace -> key -> value); none where it is missing.
std::optional<QVariant> ValueInNamespaces(const QVariant& answer, const PortalSettings::Key& key)
{
    if (answer.userType() != qMetaTypeId<QDBusArgument>())
        return std::nullopt;
    QMap<QString, QVariantMap> namespaces;
    answer.value<QDBusArgument>() >> namespaces;
    const auto found = namespaces.constFind(key.group);
    if (found == namespaces.constEnd() || !found->contains(key.key))
        return std::nullopt;
    return Unwrapped(found->value(key.key));
}

}  // namespace

bool PortalIsRunning(const QDBusConnection& bus)
{
    if (!bus.isConnected())
        return false;
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    ask << PortalService;
    const QDBusMessage answer = bus.call(ask, QDBus::Block, RunningAnswerMs);
    return answer.type() == QDBusMessage::ReplyMessage && answer.arguments().value(0).toBool();
}

PortalSettings::PortalSettings(const QDBusConnection& bus, const QList<Key>& startKeys, int replyDeadlineMs,
                               QObject* parent)
    : QObject(parent), Bus_(bus), ReplyDeadlineMs_(replyDeadlineMs), Unsettled_(int(startKeys.size()))
{
    if (!Bus_.isConnected() || startKeys.isEmpty()) {
        Unsettled_ = 0;
        // Settled once the caller can hear it.
        QTimer::singleShot(0, this, &PortalSettings::Settled);
        if (!Bus_.isConnected())
            return;
    }
    // Listening first, so that no change between a read and its answer is lost. The slot is
    // found by its argument types' names, which a type has only once registered: without it
    // the connection silently fails.
    qRegisterMetaType<QDBusVariant>();
    if (!Bus_.connect(PortalService, PortalPath, SettingsInterface, QStringLiteral("SettingChanged"), this,
                      SLOT(OnSettingChanged(QString, QString, QDBusVariant))))
        qWarning("Cannot follow the desktop's settings: %s", qPrintable(Bus_.lastError().message()));
    for (const Key& key : startKeys)
        Read(key, ReadOneMethod, ReadKind::AtStart);
}

void PortalSettings::Read(const Key& key, const QString& method, ReadKind kind, const QVariant& told)
{
    QDBusMessage call = QDBusMessage::createMethodCall(PortalService, PortalPath, SettingsInterface, method);
    if (method == ReadAllMethod)
        call << QStringList{key.group};
    else
        call << key.group << key.key;
    auto* watcher = new QDBusPendingCallWatcher(Bus_.asyncCall(call, ReplyDeadlineMs_), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, key, method, kind, told](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusMessage reply = finished->reply();
        const bool failed = reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty();
        if (failed && reply.errorName() == UnknownMethodError && method == ReadOneMethod) {
            Read(key, ReadMethod, kind, told);
            return;
        }
        // A key that no single read finds may still be in its namespace's whole.
        if (failed && method != ReadAllMethod && reply.errorName() != UnknownMethodError &&
            reply.errorName() != NoReplyError) {
            Read(key, ReadAllMethod, kind, told);
            return;
        }
        std::optional<QVariant> value;
        if (!failed && method == ReadAllMethod)
            value = ValueInNamespaces(reply.arguments().constFirst(), key);
        else if (!failed)
            value = Unwrapped(reply.arguments().constFirst());
        // A key the portal does not have is left unread. An answer at start that a change
        // overtook is older than that change; a confirming read is never older.
        const bool overtaken = kind == ReadKind::AtStart && ChangedFirst_.contains(Name(key.group, key.key));
        if (value && !overtaken)
            emit Changed(key.group, key.key, *value);
        else if (!value && kind == ReadKind::Confirming)
            emit Changed(key.group, key.key, told);
        if (kind == ReadKind::Confirming)
            --Confirming_[Name(key.group, key.key)];
        if (kind == ReadKind::AtStart)
            Settle();
        if (kind == ReadKind::Requested && --Requested_ == 0)
            emit ReadsEnded();
    });
}

void PortalSettings::ReadNow(const QList<Key>& keys)
{
    Requested_ += int(keys.size());
    for (const Key& key : keys)
        Read(key, ReadOneMethod, ReadKind::Requested);
}

void PortalSettings::Settle()
{
    if (Unsettled_ > 0 && --Unsettled_ == 0)
        emit Settled();
}

// The portal relays the change signals of each of its back ends (GNOME's and GTK's serve the
// same keys), in no order between them: one back end's late signal of an earlier value may
// come after the signal of the latest. After each signal the key is read again: the portal
// answers reads in order, from the back end it ranks first, so the answer to the read made
// after the last signal holds the value that stays. The value of a signal that comes while
// no such read is under way is taken at once; one that comes while a read is under way may
// be that late one, which would flip the window back for a moment, and waits for its read.
void PortalSettings::OnSettingChanged(const QString& group, const QString& key, const QDBusVariant& value)
{
    const QString name = Name(group, key);
    ChangedFirst_.insert(name);
    const QVariant told = Unwrapped(value.variant());
    int& confirming = Confirming_[name];
    if (confirming == 0)
        emit Changed(group, key, told);
    emit ChangeTold(group, key);
    ++confirming;
    Read({group, key}, ReadOneMethod, ReadKind::Confirming, told);
}

}  // namespace brelsamo
