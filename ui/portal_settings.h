// The desktop's settings as the settings portal (org.freedesktop.portal.Settings) serves
// them to every toolkit: some keys read once at start, and every change followed. Every call
// is asynchronous with a deadline: a missing, slow or hung portal, or a bus that is not
// there, holds nothing up and leaves the keys unread.
#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QSet>
#include <QObject>
#include <QString>
#include <QVariant>

class QDBusVariant;

namespace brelsamo {

// The portal's groups that more than one reader asks for: GNOME's interface settings, and
// KDE's kdeglobals, each of whose groups the KDE portal serves as org.kde.kdeglobals.GROUP.
inline const QString GnomeInterfaceGroup = QStringLiteral("org.gnome.desktop.interface");
inline const QString KdeGlobalsPrefix = QStringLiteral("org.kde.kdeglobals.");
inline const QString KdeGeneralGroup = KdeGlobalsPrefix + QStringLiteral("General");

// Whether the settings portal runs on the bus now, rather than having to be started by it
// first (a session with no desktop of its own). The bus daemon's answer is awaited
// RunningAnswerMs at most; no answer counts as not running.
bool PortalIsRunning(const QDBusConnection& bus);

class PortalSettings : public QObject {
    Q_OBJECT

public:
    // A call the portal has not answered in this long is given up: it may first have to be
    // started, with its back ends, by the bus.
    static constexpr int DefaultReplyDeadlineMs = 10000;

    struct Key {
        QString group;
        QString key;
    };

    // Reads each of `startKeys`; Changed is emitted for each answer, unless a change of that
    // key came first, and for every change the portal tells of, of any key, and again with
    // the key read after that change.
    PortalSettings(const QDBusConnection& bus, const QList<Key>& startKeys, int replyDeadlineMs = DefaultReplyDeadlineMs,
                   QObject* parent = nullptr);

    // Whether every read at start has ended: answered, refused or given up.
    bool IsSettled() const { return Unsettled_ == 0; }

    // Reads each of `keys` (one or more) now, as a change of another key may call for: Changed
    // for each answer, and ReadsEnded once every read asked for this way has ended.
    void ReadNow(const QList<Key>& keys);

signals:
    // The value plain, out of the variants the portal wraps it in.
    void Changed(const QString& group, const QString& key, const QVariant& value);
    // The portal told of a change of this key: not an answer.
    void ChangeTold(const QString& group, const QString& key);
    void Settled();
    void ReadsEnded();

private slots:
    void OnSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    // A read at start settles the reader; a confirming one follows a change; a requested one
    // counts towards ReadsEnded.
    enum class ReadKind { AtStart, Confirming, Requested };
    // `told` is the value the change signal brought that a confirming read follows: taken
    // where that read fails.
    void Read(const Key& key, const QString& method, ReadKind kind, const QVariant& told = {});
    void Settle();

    QDBusConnection Bus_;
    int ReplyDeadlineMs_;
    // The keys changed before their answer came: the answer is older, and dropped.
    QSet<QString> ChangedFirst_;
    // The confirming reads not yet answered, by key.
    QHash<QString, int> Confirming_;
    int Unsettled_ = 0;
    int Requested_ = 0;
};

}  // namespace brelsamo
