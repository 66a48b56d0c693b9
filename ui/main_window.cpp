#include "ui/main_window.h"

#include "exercise/exercise_state.h"
#include "ui/accessibility.h"
#include "ui/window_colours.h"
#include "ui/window_frame.h"
#include "ui/window_settings.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSizeF>
#include <QStyle>
#include <QStyleHints>
#include <QString>
#include <QWindow>
#include <QtGlobal>
#include <algorithm>
#include <optional>

namespace brelsamo {

TForm1* Form1 = nullptr;

namespace {

// Keys pressed with these leave the piano keys alone: they belong to shortcuts and to the
// menu bar (Shift, which changes no place, does not count).
constexpr Qt::KeyboardModifiers ModifiersOfOtherKeys = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
// The window manager answers a resize with one configure; one more try covers a frame it
// changed meanwhile.
constexpr int RefitsAfterAScaleChange = 2;

// The faces of Liberation Sans that the form's style sheets ask for, compiled into the
// program so that no machine substitutes a wider font.
constexpr const char* WindowFontFiles[] = {
    ":/brelsamo/fonts/LiberationSans-Regular.ttf",
    ":/brelsamo/fonts/LiberationSans-Bold.ttf",
    ":/brelsamo/fonts/LiberationSans-BoldItalic.ttf",
};

void LoadWindowFonts()
{
    static const bool loaded = [] {
        for (const char* file : WindowFontFiles) {
            if (QFontDatabase::addApplicationFont(QString::fromLatin1(file)) < 0)
                qWarning("Cannot load the font %s", file);
        }
        return true;
    }();
    Q_UNUSED(loaded);
}

}  // namespace

TForm1::TForm1(ExerciseState& exercise, NotePlayer& player, QWidget* parent)
    : QMainWindow(parent), Exercise_(exercise), Player_(player)
{
    LoadWindowFonts();
    setupUi(this);
    Zoom_ = FormZoom(ClientContents);
    // The form sets the outer size (its geometry, of which uic keeps only the size) and
    // place (its pos property). The outer size, frame included, is the designed one once
    // FitOuterSizeToFrame has run, so the place is fitted to the screen for that size.
    DesignedOuter_ = QRect(pos(), size());
    move(PlaceOnScreen());
    // The colours follow the desktop's palette, now and whenever its theme changes
    // (event() sees the palette change).
    FormStyleSheet_ = styleSheet();
    DesignedStyleSheet_ = FormStyleSheet_;
    ApplyColours();
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, this, [this] { ApplyColours(); });
#endif
    // The address is a build setting; the label sizes itself to it.
    Label2->setText(QString::fromUtf8(AuthorAddress));
    Label2->adjustSize();
    // For screen readers: the verdicts are spoken when they show, the notes by their names.
    MarkAsNotification(Label4);
    MarkAsNotification(Label5);
    for (QPushButton* button : NoteButtons())
        button->setAccessibleName(SpokenNoteName(button->text()));
    for (NoteIndex note = FirstNote; note <= LastNote; ++note)
        AnnounceKey(NoteButtons()[static_cast<std::size_t>(note - FirstNote)], KeyOfNote(note));
    AnnounceKey(Button_question, ListenKey);
    AnnounceKey(Button_nouvellenote, NewNoteKey);
    AnnounceFocusAfterClosing(Menu1);
    AnnounceFocusAfterClosing(Option1);
    // F10 reaches the menu bar as a lone Alt does. Application-wide, so that it also
    // answers while a drop-down list, a window of its own, has the keys.
    auto* menuBarKey = new QShortcut(QKeySequence(Qt::Key_F10), this);
    menuBarKey->setContext(Qt::ApplicationShortcut);
    connect(menuBarKey, &QShortcut::activated, this, &TForm1::PressLoneAlt);
    if (!MainMenu1->style()->styleHint(QStyle::SH_MenuBar_AltKeyNavigation, nullptr, MainMenu1)) {
        // The window's style, for the menu bar alone, with its keyboard mode on.
        auto* keysStyle = new MenuBarKeysStyle(QApplication::style()->name(), true);
        keysStyle->setParent(MainMenu1);
        MainMenu1->setStyle(keysStyle);
    }
}

QPoint PlaceWithin(const QRect& area, QPoint wanted, QSize outerSize)
{
    // The left or top edge wins where the window is larger than the area.
    const int x = std::max(area.left(), std::min(wanted.x(), area.x() + area.width() - outerSize.width()));
    const int y = std::max(area.top(), std::min(wanted.y(), area.y() + area.height() - outerSize.height()));
    return {x, y};
}

// The designed place, fitted into the available area (the screen less panels and docks)
// of the screen that holds it, or of the window's own screen where none does.
QPoint TForm1::PlaceOnScreen() const
{
    const QScreen* target = QGuiApplication::screenAt(DesignedOuter_.center());
    if (target == nullptr)
        target = screen();
    return PlaceWithin(target->availableGeometry(), DesignedOuter_.topLeft(), ZoomedOuterSize());
}

std::array<QPushButton*, LastNote> TForm1::NoteButtons() const
{
    const std::array buttons{Button1, Button2, Button3, Button4, Button5, Button6, Button7,
                             Button8, Button9, Button10, Button11, Button12, Button13};
    static_assert(buttons.size() == NoteCatalogue.size(), "a button in the form for every note of the catalogue");
    return buttons;
}

QPushButton* TForm1::NoteButton(NoteIndex note) const
{
    if (note < FirstNote || note > LastNote)
        return nullptr;
    return NoteButtons()[static_cast<std::size_t>(note - FirstNote)];
}

QLabel* TForm1::RightVerdictLabel() const { return Label4; }

QLabel* TForm1::WrongVerdictLabel() const { return Label5; }

QPushButton* TForm1::ButtonOfKey(Keycode keycode) const
{
    if (const auto note = NoteAtKey(keycode))
        return NoteButton(*note);
    if (keycode == ListenKey.keycode)
        return Button_question;
    if (keycode == NewNoteKey.keycode)
        return Button_nouvellenote;
    return nullptr;
}

void TForm1::SetNoteButtonsEnabled(bool on)
{
    for (QPushButton* button : NoteButtons())
        button->setEnabled(on);
}

void TForm1::ShowVerdict(bool right)
{
    QLabel* const verdict = right ? Label4 : Label5;
    const bool alreadyShown = verdict->isVisible();
    if (right) {
        Label4->setVisible(true);
        Label5->setVisible(false);
    } else {
        Label5->setVisible(true);
        Label4->setVisible(false);
    }
    // The same verdict again changes nothing on the screen; a screen reader is told anew.
    if (alreadyShown)
        AnnounceAgain(verdict);
}

void TForm1::ApplyNotation(Notation column)
{
    for (NoteIndex note = FirstNote; note <= LastNote; ++note) {
        const QString caption = QString::fromStdString(DecodeForDisplay(Caption(*FindNote(note), column)));
        QPushButton* button = NoteButton(note);
        // The name first: the caption's change then tells a screen reader nothing new.
        button->setAccessibleName(SpokenNoteName(caption));
        button->setText(caption);
    }
}

void TForm1::Button_nouvellenoteClick()
{
    Exercise_.DrawNewNote();
    Button_question->setEnabled(true);
    SetNoteButtonsEnabled(false);
    Label5->setVisible(false);
    Label4->setVisible(false);
}

void TForm1::Button_questionClick()
{
    Player_.PlayNote(Exercise_.CurrentNote());
    SetNoteButtonsEnabled(true);
}

void TForm1::NoteButtonClick(NoteIndex note)
{
    Player_.PlayNote(note);
    ShowVerdict(Exercise_.IsCorrectAnswer(note));
}

void TForm1::Button1Click() { NoteButtonClick(1); }
void TForm1::Button2Click() { NoteButtonClick(2); }
void TForm1::Button3Click() { NoteButtonClick(3); }
void TForm1::Button4Click() { NoteButtonClick(4); }
void TForm1::Button5Click() { NoteButtonClick(5); }
void TForm1::Button6Click() { NoteButtonClick(6); }
void TForm1::Button7Click() { NoteButtonClick(7); }
void TForm1::Button8Click() { NoteButtonClick(8); }
void TForm1::Button9Click() { NoteButtonClick(9); }
void TForm1::Button10Click() { NoteButtonClick(10); }
void TForm1::Button11Click() { NoteButtonClick(11); }
void TForm1::Button12Click() { NoteButtonClick(12); }
void TForm1::Button13Click() { NoteButtonClick(13); }

void TForm1::Quitter1Click()
{
    Form1->close();
}

void TForm1::Notationlatine1Click()
{
    ApplyNotation(Notation::Latin);
}

void TForm1::Notationanglosaxonne1Click()
{
    ApplyNotation(Notation::AngloSaxon);
}

// Qt has no public call for the menu bar's keyboard mode; a lone Alt enters and leaves it.
// The menu bar watches the window for an Alt that overrides no shortcut and is released
// alone, and an open list closes, and ends that mode, on an Alt press: they are handed those
// same events. Everything after (arrows, Return, Escape) is Qt's own.
// A key event of a modifier key reports its own modifier flipped, so the press is made
// without Alt and the release with it: they then read as a real press and release do.
void TForm1::PressLoneAlt()
{
    if (auto* openList = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Alt, Qt::NoModifier);
        QCoreApplication::sendEvent(openList, &press);
        return;
    }
    QKeyEvent press(QEvent::ShortcutOverride, Qt::Key_Alt, Qt::NoModifier);
    QCoreApplication::sendEvent(this, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Alt, Qt::AltModifier);
    QCoreApplication::sendEvent(this, &release);
}

// A key reaches the window when the focused control has no use for it; the menu bar in its
// keyboard mode and an open list take the keys themselves. The key then does what a click
// on its button does: the button takes the focus and is clicked, at once (a click acts when
// the mouse button is released, a key when it is pressed); nothing happens for a greyed
// button. A held key's repeats are swallowed, so that it answers once.
void TForm1::keyPressEvent(QKeyEvent* event)
{
    QPushButton* button = ButtonOfKey(event->nativeScanCode());
    if (button == nullptr || (event->modifiers() & ModifiersOfOtherKeys) ||
        qobject_cast<QMenuBar*>(QApplication::focusWidget()) != nullptr) {
        QMainWindow::keyPressEvent(event);
        return;
    }
    event->accept();
    if (!event->isAutoRepeat())
        PressAsKey(button);
}

void TForm1::PressAsKey(QPushButton* button)
{
    if (!button->isEnabled())
        return;
    button->setFocus(Qt::ShortcutFocusReason);
    button->click();
}

// While a menu or a box is open, the player is at the computer's keys: a note played then
// is not taken for an answer, as a click there would only close the menu.
void TForm1::NotePlayedOnKeyboard(NoteIndex note)
{
    QPushButton* button = NoteButton(note);
    if (button == nullptr || QApplication::activePopupWidget() != nullptr ||
        QApplication::activeModalWidget() != nullptr)
        return;
    PressAsKey(button);
}

void TForm1::ApplyColours(bool repolish)
{
    const QString sheet = FormStyleSheet_ + QLatin1Char('\n') + ColourStyleSheet(ColoursFor(palette()));
    // Setting the sheet changes the window's palette in turn: the same sheet is set again only
    // when asked to.
    if (repolish || sheet != styleSheet())
        setStyleSheet(sheet);
}

// The frame becomes known when the window is shown (Qt 6.11's Wayland title bar just after,
// by the show to its parent), or, when a window manager frames it later, with the move that
// framing causes. A new palette, the application's or the
// window's own, brings new colours; what shows stays shown. Controls under a style sheet keep
// the palette they were polished with, so a new application palette polishes them all again,
// even where the colour rules come out the same.
bool TForm1::event(QEvent* event)
{
    const bool handled = QMainWindow::event(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        ApplyColours(event->type() == QEvent::ApplicationPaletteChange);
    if (!OuterSizeFitted_ && (event->type() == QEvent::Show || event->type() == QEvent::ShowToParent ||
                              event->type() == QEvent::Move))
        FitOuterSizeToFrame();
    if (RefitsAfterScaleChange_ > 0 && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        RefitAfterScaleChange();
    return handled;
}

// Once the frame around the window (border and caption bar) is known, the window shrinks
// by it, once, so that the whole keeps the designed outer size. Without a window manager
// there is no frame and the window itself has that size. A shadow that a title bar drawn
// by Qt lays around the window is no part of what shows, and is left out; on X11 the frame
// is the one the window manager draws, which may be wider than it says (ui/window_frame.h).
// A window manager may have pushed the window, still unshrunk and so larger by its frame,
// to keep it on the screen; at its outer size it goes back to its fitted place.
void TForm1::FitOuterSizeToFrame()
{
    if (!isVisible() || isMaximized() || isFullScreen())
        return;
    // Qt on Wayland may show the window before it knows the frame, and Qt on X11 may read a
    // frame window the window manager has not sized yet: it is fitted once the frame is known.
    // Qt 6.11 makes its title bar just after the Show event and sends no move after it: the
    // widget's frame stays none until it next moves or resizes, while its window already
    // has the title bar's margins, which are taken then.
    auto reported = FrameAround(frameGeometry(), geometry());
    if (!reported && windowHandle() && QGuiApplication::platformName() == QLatin1String("wayland")) {
        if (const QMargins margins = windowHandle()->frameMargins(); !margins.isNull())
            reported = margins;
    }
    if (!reported)
        return;
    QSizeF frame(FrameSize(*reported));
    if (const auto drawn = windowHandle() ? MeasuredX11Frame(*windowHandle()) : std::nullopt)
        frame = QSizeF(drawn->left() + drawn->right(), drawn->top() + drawn->bottom());
    const QMargins shadow = InvisibleFrame(windowHandle() ? windowHandle()->frameMargins() : QMargins());
    OuterSizeFitted_ = true;
    const QSizeF client = QSizeF(ZoomedOuterSize()) - frame + QSizeF(shadow.left() + shadow.right(), shadow.top() + shadow.bottom());
    resize(client.toSize());
    move(PlaceOnScreen());
}

QSize TForm1::ZoomedOuterSize() const { return Zoomed(DesignedOuter_.size(), ZoomFactor_); }

// The controls, their fonts and the window's own sheet (the menu bar's and the menus' font)
// at the form's numbers times the factor; the outer size with them.
void TForm1::SetTextZoom(double factor)
{
    if (!(factor > 0.0) || qFuzzyCompare(factor, ZoomFactor_))
        return;
    ZoomFactor_ = factor;
    Zoom_.Apply(factor);
    Label2->adjustSize();
    FormStyleSheet_ = ZoomedStyleSheet(DesignedStyleSheet_, factor);
    ApplyColours(true);
    FitZoomedOuterSize();
}

// After Qt changed its own scale, the frame it reports in the new units may come only with
// the window manager's next answer: the size is fitted again until the outer size is right.
// On X11 the window manager's own numbers are read instead, scaled as Qt scales now.
void TForm1::FitAfterScaleChange()
{
    RefitsAfterScaleChange_ = RefitsAfterAScaleChange;
    RefitAfterScaleChange();
}

void TForm1::RefitAfterScaleChange()
{
    const auto drawn = windowHandle() ? MeasuredX11Frame(*windowHandle()) : std::nullopt;
    if (!drawn || !OuterSizeFitted_ || isMaximized() || isFullScreen()) {
        RefitsAfterScaleChange_ = 0;
        FitZoomedOuterSize();
        return;
    }
    const QSize frame = QSizeF(drawn->left() + drawn->right(), drawn->top() + drawn->bottom()).toSize();
    // Done once the window has taken the size, or after a few tries: a later resize is the
    // user's, and a size Qt rounds otherwise must not be asked for without end.
    if (size() == ZoomedOuterSize() - frame) {
        RefitsAfterScaleChange_ = 0;
        return;
    }
    --RefitsAfterScaleChange_;
    resize(ZoomedOuterSize() - frame);
    move(PlaceWithin(screen()->availableGeometry(), pos(), ZoomedOuterSize()));
}

// The outer size, the designed one times the zoom, fitted to the frame again where it was,
// and the window moved only as far as the screen asks.
void TForm1::FitZoomedOuterSize()
{
    if (isMaximized() || isFullScreen())
        return;
    const QPoint place = pos();
    const bool fitted = OuterSizeFitted_;
    // The frame as it was fitted: an X11 window manager may be framing the window anew just
    // now, and the frame then reads as none for a moment.
    const auto frameBefore = FrameAround(frameGeometry(), geometry());
    OuterSizeFitted_ = false;
    if (fitted)
        FitOuterSizeToFrame();
    if (fitted && !OuterSizeFitted_ && frameBefore) {
        resize(ZoomedOuterSize() - FrameSize(*frameBefore));
        OuterSizeFitted_ = true;
    }
    if (!OuterSizeFitted_) {
        // Not framed yet: the window takes the whole outer size, and is shrunk by its frame
        // once that is known. Its place stays the one asked for: a move now would hide from
        // it the move that framing brings.
        resize(ZoomedOuterSize());
        return;
    }
    const QScreen* target = screen();
    move(PlaceWithin(target->availableGeometry(), place, ZoomedOuterSize()));
}

}  // namespace brelsamo
