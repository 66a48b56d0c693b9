/*
 * Works out the frame around a window in two separate ways. For Qt's own title bar, the walk over
 * loaded libraries yields a decoration name, and only a match with Adwaita on Wayland turns part
 * of the reported frame into shadow. For X11, the window manager's property and the window tree
 * are read independently, both must succeed, and they are merged side by side before the result is
 * divided by the scale. Failed or implausible readings come back as nullopt, while an absent
 * shadow is a set of zero margins.
 */
#include "ui/window_frame.h"

#include <QGuiApplication>
#include <QWindow>
#include <QtGlobal>

#include <xcb/xcb.h>

#include <link.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace brelsamo {

namespace {

// A side drawn `scale` times the reported one may differ from it by this much: the window
// manager rounds a fractional scale's pixel.
constexpr double ScaledSideSlack = 1.0;

// _NET_FRAME_EXTENTS holds four cardinals: left, right, top, bottom.
constexpr std::uint32_t FrameExtentsLength = 4;

// xcb allocates replies with malloc, so they must go to free and not to delete.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply>
using ReplyPointer = std::unique_ptr<Reply, FreeReply>;

int ShadowPast(int side, int visible) { return std::max(0, side - visible); }

// With a scale of 1.5, a reported 29 predicts 43.5, so a tree side of 43 or 44 is taken, while 46
// leaves the reported 29.
int DrawnSide(int reported, int tree, double scale)
{
    // Without the test for a positive side, a reported 0 would match a tree side of 1 through the
    // slack alone.
    if (reported > 0 && scale > 1.0 && std::abs(tree - reported * scale) <= ScaledSideSlack)
        return tree;
    return reported;
}

// The frame that the window manager reports for the client, in the X server's pixels.
std::optional<QMargins> ReportedFrame(xcb_connection_t* connection, xcb_window_t client)
{
    constexpr char name[] = "_NET_FRAME_EXTENTS";
    // The 1 asks for an existing atom only, so a server that does not know the name answers
    // XCB_ATOM_NONE instead of creating it.
    const ReplyPointer<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof(name) - 1, name), nullptr));
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return std::nullopt;
    const ReplyPointer<xcb_get_property_reply_t> property(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, client, atom->atom, XCB_ATOM_CARDINAL, 0, FrameExtentsLength),
        nullptr));
    // An unset property also gets a reply, with format 0, so both format and length must fit
    // before four values are read.
    if (!property || property->format != 32 || xcb_get_property_value_length(property.get()) !=
                                                   int(FrameExtentsLength * sizeof(std::uint32_t)))
        return std::nullopt;
    const auto* extents = static_cast<const std::uint32_t*>(xcb_get_property_value(property.get()));
    // The property's order is left, right, top, bottom, but QMargins takes left, top, right,
    // bottom, hence the swapped middle indexes.
    return QMargins(int(extents[0]), int(extents[2]), int(extents[1]), int(extents[3]));
}

// The frame window's box around the client: the client's outermost ancestor below the root.
std::optional<QMargins> TreeFrame(xcb_connection_t* connection, xcb_window_t client)
{
    xcb_window_t outermost = client;
    for (;;) {
        const ReplyPointer<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, outermost), nullptr));
        if (!tree)
            return std::nullopt;
        if (tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE)
            break;
        outermost = tree->parent;
    }
    // A client directly below the root has no window around it to measure.
    if (outermost == client)
        return std::nullopt;
    const ReplyPointer<xcb_get_geometry_reply_t> frame(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, outermost), nullptr));
    const ReplyPointer<xcb_get_geometry_reply_t> inner(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, client), nullptr));
    const ReplyPointer<xcb_translate_coordinates_reply_t> corner(xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, client, outermost, 0, 0), nullptr));
    if (!frame || !inner || !corner)
        return std::nullopt;
    // A client 800 wide at x 10 in a frame window 820 wide leaves 820 - 10 - 800 = 10 on the
    // right.
    return QMargins(corner->dst_x, corner->dst_y, frame->width - corner->dst_x - inner->width,
                    frame->height - corner->dst_y - inner->height);
}

}  // namespace

QMargins AdwaitaShadowOf(const QMargins& frame)
{
    // A frame of 11, 49, 11, 11 less the visible 1, 39, 1, 1 gives 10 on each side; a lone title
    // bar of 38 gives 0 at the top, since ShadowPast clamps the -1.
    return {ShadowPast(frame.left(), AdwaitaVisibleFrame.left()), ShadowPast(frame.top(), AdwaitaVisibleFrame.top()),
            ShadowPast(frame.right(), AdwaitaVisibleFrame.right()),
            ShadowPast(frame.bottom(), AdwaitaVisibleFrame.bottom())};
}

QByteArray DecorationOfLoadedFiles(const QStringList& files)
{
    for (const QString& file : files) {
        const qsizetype folder = file.lastIndexOf(QLatin1String(DecorationFolder));
        if (folder < 0 || !file.endsWith(QLatin1String(PluginSuffix)))
            continue;
        // sizeof counts the closing null character of the literal, so one is taken off here and
        // for the suffix.
        const qsizetype start = folder + qsizetype(sizeof(DecorationFolder) - 1);
        const QString name = file.mid(start, file.size() - start - qsizetype(sizeof(PluginSuffix) - 1));
        // A slash means the file lies in a deeper folder, so the search goes on.
        if (!name.isEmpty() && !name.contains(u'/'))
            return name.toLatin1();
    }
    return {};
}

QByteArray DecorationInUse()
{
    QStringList files;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            // The main program is usually listed with an empty name, which is no file to match.
            if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
                static_cast<QStringList*>(data)->append(QString::fromLocal8Bit(info->dlpi_name));
            // Any value other than 0 would end the walk early.
            return 0;
        },
        &files);
    return DecorationOfLoadedFiles(files);
}

std::optional<QMargins> FrameAround(const QRect& outer, const QRect& client)
{
    // QRect's right and bottom are the last pixels inside, an offset that cancels out between two
    // boxes.
    const QMargins frame(client.left() - outer.left(), client.top() - outer.top(), outer.right() - client.right(),
                         outer.bottom() - client.bottom());
    if (frame.isNull() || frame.left() < 0 || frame.top() < 0 || frame.right() < 0 || frame.bottom() < 0)
        return std::nullopt;
    return frame;
}

QMargins InvisibleFrame(const QMargins& frame)
{
    if (QGuiApplication::platformName() == QLatin1String("wayland") && DecorationInUse() == AdwaitaDecoration)
        return AdwaitaShadowOf(frame);
    return {};
}

QMargins DrawnFrame(const QMargins& reported, const QMargins& tree, double scale)
{
    return {DrawnSide(reported.left(), tree.left(), scale), DrawnSide(reported.top(), tree.top(), scale),
            DrawnSide(reported.right(), tree.right(), scale), DrawnSide(reported.bottom(), tree.bottom(), scale)};
}

std::optional<QMarginsF> MeasuredX11Frame(const QWindow& window)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr)
        return std::nullopt;
    xcb_connection_t* connection = x11->connection();
    // winId creates the native window if there is none yet.
    const auto client = xcb_window_t(window.winId());
    const auto reported = ReportedFrame(connection, client);
    const auto tree = TreeFrame(connection, client);
    if (!reported || !tree)
        return std::nullopt;
    const double scale = window.devicePixelRatio();
    // Converting to QMarginsF before dividing keeps the fraction: 44 at a scale of 1.5 gives about
    // 29.33.
    return QMarginsF(DrawnFrame(*reported, *tree, scale)) / scale;
}

}  // namespace brelsamo
