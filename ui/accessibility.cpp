#include "ui/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QVariant>

namespace brelsamo {

namespace {

// The dynamic property that marks a label as a notification for the factory below.
constexpr char NotificationProperty[] = "brelsamoNotification";

const QString Sharp = QStringLiteral("#");
const QString SharpSpoken = QStringLiteral(" dièse ");

// A label as a notification: Qt 6.4 has no announcement event, but a shown object with
// this role is spoken by screen readers (AT-SPI's "showing" state change).
class NotificationLabel : public QAccessibleWidget {
public:
    explicit NotificationLabel(QLabel* label) : QAccessibleWidget(label, QAccessible::Notification) {}

    QString text(QAccessible::Text kind) const override
    {
        // The caption may end with a blank that is part of its look, not of what is said.
        if (kind == QAccessible::Name)
            return static_cast<const QLabel*>(widget())->text().trimmed();
        return QAccessibleWidget::text(kind);
    }
};

// Consulted before Qt's own widget factory, which was installed earlier.
QAccessibleInterface* NotificationFactory(const QString& /*className*/, QObject* object)
{
    auto* label = qobject_cast<QLabel*>(object);
    if (label != nullptr && label->property(NotificationProperty).toBool())
        return new NotificationLabel(label);
    return nullptr;
}

}  // namespace

QString SpokenNoteName(const QString& caption)
{
    QString spoken = caption;
    return spoken.replace(Sharp, SharpSpoken).trimmed();
}

void MarkAsNotification(QLabel* label)
{
    static const bool installed = [] {
        QAccessible::installFactory(NotificationFactory);
        return true;
    }();
    Q_UNUSED(installed);
    label->setProperty(NotificationProperty, true);
    // With accessibility active while the form is built, setting the caption already made
    // and cached a plain label's interface: it is dropped so the next query makes ours.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(label);
        made != nullptr && made->role() != QAccessible::Notification)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

void AnnounceAgain(QLabel* label)
{
    QAccessibleEvent shown(label, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

void AnnounceFocusAfterClosing(QMenu* menu)
{
    // Queued: the menu's item has done its work and the focus is back when this runs.
    QObject::connect(menu, &QMenu::aboutToHide, menu, [] {
        if (QWidget* focused = QApplication::focusWidget()) {
            QAccessibleEvent focus(focused, QAccessible::Focus);
            QAccessible::updateAccessibility(&focus);
        }
    }, Qt::QueuedConnection);
}

}  // namespace brelsamo
