#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <optional>
#include <xcb/xcb.h>

// The X server and its window manager as another client sees them: the
// stacking order and the active window the window manager publishes, the
// transient parent a window names, and a real pointer. Tests of window
// stacking run under tests/support/with-x11-desktop.
class X11Desktop
{
public:
    // How long the window manager may take to answer one round.
    static constexpr int kAnswerWaitMs = 10'000;

    X11Desktop()
    {
        int screenNumber = 0;
        m_connection = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(m_connection))
            return;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; i < screenNumber && screens.rem; ++i)
            xcb_screen_next(&screens);
        m_root = screens.data->root;
        m_visual = screens.data->root_visual;
        m_probe = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_probe, m_root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, m_visual, 0, nullptr);
        xcb_flush(m_connection);
    }
    ~X11Desktop()
    {
        if (m_probe)
            xcb_destroy_window(m_connection, m_probe);
        xcb_disconnect(m_connection);
    }
    X11Desktop(const X11Desktop &) = delete;
    X11Desktop &operator=(const X11Desktop &) = delete;

    // True on an X server with a window manager that publishes its stacking.
    bool isReady()
    {
        return !xcb_connection_has_error(m_connection) && !windows(m_root, "_NET_SUPPORTING_WM_CHECK").isEmpty();
    }

    static xcb_window_t idOf(const QWidget *widget)
    {
        const QWindow *window = widget && widget->windowHandle() ? widget->windowHandle() : nullptr;
        return window && window->handle() ? xcb_window_t(window->winId()) : 0;
    }

    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(qstrlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return result;
    }

    // The windows the window manager manages, bottom to top.
    QList<xcb_window_t> stacking() { return windows(m_root, "_NET_CLIENT_LIST_STACKING"); }

    // Where `upper` and `lower` both are managed and `upper` is higher.
    bool isAbove(const QWidget *upper, const QWidget *lower)
    {
        const QList<xcb_window_t> order = stacking();
        const qsizetype up = order.indexOf(idOf(upper));
        const qsizetype down = order.indexOf(idOf(lower));
        return up >= 0 && down >= 0 && up > down;
    }

    bool isManaged(const QWidget *widget) { return idOf(widget) && stacking().contains(idOf(widget)); }

    // The window `window` says it belongs to (WM_TRANSIENT_FOR), if any.
    std::optional<xcb_window_t> transientFor(xcb_window_t window)
    {
        const QList<xcb_window_t> named = windows(window, XCB_ATOM_WM_TRANSIENT_FOR);
        if (named.isEmpty())
            return std::nullopt;
        return named.first();
    }

    // A window the server still knows.
    bool exists(xcb_window_t window)
    {
        xcb_generic_error_t *error = nullptr;
        xcb_get_window_attributes_reply_t *reply = xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, window), &error);
        const bool known = reply && !error;
        std::free(reply);
        std::free(error);
        return known;
    }

    // The dialog names the live window of `owner` as its transient parent.
    bool isTiedTo(const QWidget *dialog, const QWidget *owner)
    {
        const std::optional<xcb_window_t> parent = transientFor(idOf(dialog));
        return parent && *parent == idOf(owner) && exists(*parent);
    }

    xcb_window_t activeWindow()
    {
        const QList<xcb_window_t> active = windows(m_root, "_NET_ACTIVE_WINDOW");
        return active.isEmpty() ? 0 : active.first();
    }

    // The window manager keeps it in its "above" layer.
    bool isKeptAbove(const QWidget *widget)
    {
        return atoms(idOf(widget), "_NET_WM_STATE").contains(atom("_NET_WM_STATE_ABOVE"));
    }

    // Waits until the server has done whatever this program asked of it and
    // the window manager has handled everything up to now, and this program
    // has had its answers; a few rounds, for what each side does in return.
    bool settle(int rounds = 3)
    {
        for (int i = 0; i < rounds; ++i) {
            QTest::qWait(kRoundPauseMs);
            syncProgram();
            if (!syncWindowManager())
                return false;
        }
        QTest::qWait(kRoundPauseMs);
        return true;
    }

    // A press and release of the left button at `global`, by a real pointer
    // (XTEST), through the window manager as a user's click.
    bool click(QPoint global)
    {
        QProcess tool;
        // One connection: the server handles the move, the click and then the
        // question of where the pointer is, in that order, so the answer
        // comes once the click is done. (xdotool's own --sync waits for a
        // move that never comes when the pointer is already there.)
        tool.start(QStringLiteral("xdotool"),
                   {QStringLiteral("mousemove"), QString::number(global.x()),
                    QString::number(global.y()), QStringLiteral("click"), QStringLiteral("1"),
                    QStringLiteral("getmouselocation")});
        if (!tool.waitForFinished(kAnswerWaitMs) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
            return false;
        return settle();
    }

    // The window names, bottom to top, for a failure message.
    QString describeStacking(const QList<const QWidget *> &known)
    {
        QStringList names;
        for (xcb_window_t window : stacking()) {
            QString name = QStringLiteral("0x%1").arg(window, 0, 16);
            for (const QWidget *widget : known) {
                if (widget && idOf(widget) == window)
                    name = widget->windowTitle().isEmpty() ? widget->objectName() : widget->windowTitle();
            }
            names.append(name);
        }
        return names.join(QStringLiteral(" < "));
    }

private:
    static constexpr int kRoundPauseMs = 30;

    QList<xcb_window_t> windows(xcb_window_t window, const char *property) { return windows(window, atom(property)); }

    QList<xcb_window_t> windows(xcb_window_t window, xcb_atom_t property)
    {
        QList<xcb_window_t> result;
        for (uint32_t value : values(window, property, XCB_ATOM_WINDOW))
            result.append(value);
        return result;
    }

    QList<xcb_atom_t> atoms(xcb_window_t window, const char *property)
    {
        QList<xcb_atom_t> result;
        for (uint32_t value : values(window, atom(property), XCB_ATOM_ATOM))
            result.append(value);
        return result;
    }

    QList<uint32_t> values(xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
    {
        QList<uint32_t> result;
        if (!window)
            return result;
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, property, type, 0, 4096), nullptr);
        if (reply && reply->format == 32) {
            const auto *data = static_cast<const uint32_t *>(xcb_get_property_value(reply));
            const int count = xcb_get_property_value_length(reply) / 4;
            for (int i = 0; i < count; ++i)
                result.append(data[i]);
        }
        std::free(reply);
        return result;
    }

    // Every request this program made so far has been handled by the server.
    static void syncProgram()
    {
        QCoreApplication::processEvents();
        auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11)
            return;
        xcb_connection_t *connection = x11->connection();
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }

    // The window manager answers requests in the order it gets them: once it
    // has answered a request for frame extents made now, it has handled every
    // event the server sent it before.
    bool syncWindowManager()
    {
        const xcb_atom_t extents = atom("_NET_FRAME_EXTENTS");
        xcb_delete_property(m_connection, m_probe, extents);
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = m_probe;
        message.type = atom("_NET_REQUEST_FRAME_EXTENTS");
        xcb_send_event(m_connection, 0, m_root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&message));
        xcb_flush(m_connection);
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < kAnswerWaitMs) {
            if (!values(m_probe, extents, XCB_ATOM_CARDINAL).isEmpty())
                return true;
            QTest::qWait(2);
        }
        return false;
    }

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_visualid_t m_visual = 0;
    xcb_window_t m_probe = 0;
};
