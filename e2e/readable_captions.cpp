/*
 * Builds the list of texts the window should show in a given state, then checks them one by one on
 * the screen, stopping at the first that fails. The caller names the state; it is not read back
 * from the program, so it must match what the window shows at that moment. Form rects stay in
 * client pixels, while menu titles are already screen rects.
 */
#include "e2e/readable_captions.h"

#include "testing/screen_probe.h"
#include "ui/window_colours.h"

namespace brelsamo::e2e {

namespace {

// A button's frame and focus ring lie within this many pixels of its edge; its caption
// lies inside.
constexpr int ButtonFrameInset = 4;

}  // namespace

QList<ReadableText> ReadableCaptions(const ProgramUnderTest& program, bool noteButtonsEnabled, Verdict verdict)
{
    // Keeps the frame and focus ring from being measured as text: a 100 by 30 button leaves 92 by
    // 22.
    const auto inside = [](QRect button) {
        return button.adjusted(ButtonFrameInset, ButtonFrameInset, -ButtonFrameInset, -ButtonFrameInset);
    };
    QList<ReadableText> captions{{"Nouvelle note", inside(NewNoteButtonRect)},
                                 {"address", testing::DesignedGeometry("Label2")}};
    if (noteButtonsEnabled) {
        captions.append({"Ecouter", inside(ListenButtonRect)});
        for (NoteIndex note = FirstNote; note <= LastNote; ++note)
            captions.append({QStringLiteral("Button%1").arg(note), inside(NoteButtonRect(note))});
    }
    // None and Both match neither test, so they add no verdict caption.
    if (verdict == Verdict::Right)
        captions.append({"Bonne réponse ", RightVerdictRect});
    if (verdict == Verdict::Wrong)
        captions.append({"Mauvaise réponse", WrongVerdictRect});
    const QStringList titles{"Menu", "Option"};
    // Bounded by both lists, so a title the program has not located is left out.
    for (int i = 0; i < program.MenuTitleRects().size() && i < titles.size(); ++i)
        captions.append({titles[i], program.MenuTitleRects()[i], true});
    return captions;
}

bool CaptionsRead(ProgramUnderTest& program, bool noteButtonsEnabled, Verdict verdict, QString* failure,
                  QStringList* measured)
{
    return CaptionsRead(program, noteButtonsEnabled, verdict, MinimumTextContrast, failure, measured);
}

bool CaptionsRead(ProgramUnderTest& program, bool noteButtonsEnabled, Verdict verdict, double minimumContrast,
                  QString* failure, QStringList* measured)
{
    if (!program.MovePointerAway()) {
        *failure = program.Error();
        return false;
    }
    // The client area that shows: the window less the menu bar, in client pixels.
    const QRect client(QPoint(), program.ClientSize());
    for (const ReadableText& caption : ReadableCaptions(program, noteButtonsEnabled, verdict)) {
        // Menu titles are exempt: they lie above the client area and in other coordinates.
        if (!caption.onScreen && !client.contains(caption.rect)) {
            *failure = QStringLiteral("\"%1\" lies partly outside the window").arg(caption.text);
            return false;
        }
        // GrabSettled maps client pixels to the screen, so a screen rect would be mapped twice;
        // titles are grabbed once, without waiting for stillness.
        const auto image = caption.onScreen ? std::optional(testing::GrabScreen(caption.rect))
                                            : program.GrabSettled(caption.rect);
        if (!image) {
            *failure = QStringLiteral("\"%1\" never held still").arg(caption.text);
            return false;
        }
        const auto painted = testing::MeasureText(*image, image->rect());
        if (!painted) {
            *failure = QStringLiteral("nothing painted for \"%1\"").arg(caption.text);
            return false;
        }
        const QString line = QStringLiteral("\"%1\" %2").arg(caption.text, painted->Describe());
        // The bound itself passes: at 4.5, a contrast of 4.5 is accepted and 4.49 fails.
        if (painted->contrast < minimumContrast) {
            *failure = line;
            return false;
        }
        *measured << line;
    }
    // *failure is untouched on success; *measured is appended to, never cleared.
    return true;
}

}  // namespace brelsamo::e2e
