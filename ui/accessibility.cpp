#include "ui/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVariant>

namespace brelsamo {

namespace {

// The dynamic properties that mark, for the factory below, a label as a notification and a
// button with the keycode of its key.
constexpr char NotificationProperty[] = "brelsamoNotification";
constexpr char KeycodeProperty[] = "brelsamoKeycode";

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

// A push button as Qt presents it (named by its caption unless given a name, pressed by its
// press action while enabled), whose press action also has the button's key as its keyboard
// shortcut. AT-SPI's key binding is "mnemonic;key sequence;shortcut": the key works
// wherever the focus is in the window, so it is the shortcut, the third part; Orca speaks it
// after the button's name and role.
class KeyedButton : public QAccessibleWidget {
public:
    KeyedButton(QPushButton* button, const PianoKey& key) : QAccessibleWidget(button, QAccessible::Button), key_(key) {}

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name && Button()->accessibleName().isEmpty())
            return Button()->text();
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.pressed = Button()->isDown();
        return state;
    }

    QStringList actionNames() const override
    {
        QStringList names;
        if (Button()->isEnabled())
            names << pressAction();
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override
    {
        if (action != pressAction())
            QAccessibleWidget::doAction(action);
        else if (Button()->isEnabled())
            Button()->animateClick();
    }

    QStringList keyBindingsForAction(const QString& action) const override
    {
        if (action == pressAction())
            return {QString(), QString(), LetterOfKey(key_)};
        return QAccessibleWidget::keyBindingsForAction(action);
    }

private:
    QPushButton* Button() const { return static_cast<QPushButton*>(widget()); }

    const PianoKey& key_;
};

// Consulted before Qt's own widget factory, which was installed earlier.
QAccessibleInterface* WindowFactory(const QString& /*className*/, QObject* object)
{
    if (auto* label = qobject_cast<QLabel*>(object); label != nullptr && label->property(NotificationProperty).toBool())
        return new NotificationLabel(label);
    if (auto* button = qobject_cast<QPushButton*>(object); button != nullptr) {
        const QVariant keycode = button->property(KeycodeProperty);
        if (const PianoKey* key = keycode.isValid() ? KeyAt(keycode.value<Keycode>()) : nullptr)
            return new KeyedButton(button, *key);
    }
    return nullptr;
}

// Marks the object for the factory. With accessibility active while the form is built,
// setting a caption already made and cached Qt's own interface for it: that one is dropped,
// so that the next query makes ours.
template <class Ours>
void UseOwnInterface(QObject* object, const char* property, const QVariant& value)
{
    static const bool installed = [] {
        QAccessible::installFactory(WindowFactory);
        return true;
    }();
    Q_UNUSED(installed);
    object->setProperty(property, value);
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(object);
        made != nullptr && dynamic_cast<Ours*>(made) == nullptr)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

}  // namespace

QString SpokenNoteName(const QString& caption)
{
    QString spoken = caption;
    return spoken.replace(Sharp, SharpSpoken).trimmed();
}

void MarkAsNotification(QLabel* label) { UseOwnInterface<NotificationLabel>(label, NotificationProperty, true); }

void AnnounceKey(QPushButton* button, const PianoKey& key)
{
    UseOwnInterface<KeyedButton>(button, KeycodeProperty, QVariant::fromValue(key.keycode));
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
