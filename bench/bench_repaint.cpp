// Times the real window from a change report written to the line to the
// first repaint of its window on the X server (a DAMAGE event), as an
// operator sees a lamp change. The module is a pseudo-terminal that answers
// the window's first refresh, then sends reports of input 1, on and off.
//
//   xvfb-run -a build/bench/kavlet-repaint-bench [rounds] [path to kavlet]
//
// The second argument times another build of the window the same way.

#include "PortMap.h"
#include "PtyPeer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <poll.h>

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> reply(T *value)
{
    return Reply<T>(value, &std::free);
}

xcb_atom_t atom(xcb_connection_t *x, const char *name)
{
    const auto found = reply(xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, uint16_t(std::strlen(name)), name), nullptr));
    return found ? found->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The viewable top-level window of the process, or none; under a window
// manager it sits inside the manager's frame.
xcb_window_t windowOf(xcb_connection_t *x, xcb_window_t parent, xcb_atom_t pidAtom, qint64 pid, int depth = 0)
{
    const auto tree = reply(xcb_query_tree_reply(x, xcb_query_tree(x, parent), nullptr));
    if (!tree)
        return XCB_WINDOW_NONE;
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        const auto owner =
            reply(xcb_get_property_reply(x, xcb_get_property(x, 0, children[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
        if (owner && xcb_get_property_value_length(owner.get()) == 4
            && *static_cast<const uint32_t *>(xcb_get_property_value(owner.get())) == uint32_t(pid)) {
            const auto attributes =
                reply(xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, children[i]), nullptr));
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
                return children[i];
        } else if (depth < 2) {
            if (const xcb_window_t inside = windowOf(x, children[i], pidAtom, pid, depth + 1); inside != XCB_WINDOW_NONE)
                return inside;
        }
    }
    return XCB_WINDOW_NONE;
}

// Waits for the next damage to the window; false when none came in time.
// It sleeps on the X connection itself, so that the damage is seen the
// moment it arrives, not at the next turn of a polling loop.
bool waitForDamage(xcb_connection_t *x, uint8_t damageEvent, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        while (xcb_generic_event_t *event = xcb_poll_for_event(x)) {
            const bool damage = (event->response_type & 0x7f) == damageEvent;
            std::free(event);
            if (damage)
                return true;
        }
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0)
            return false;
        pollfd connection{xcb_get_file_descriptor(x), POLLIN, 0};
        ::poll(&connection, 1, int(left));
    }
}

// The X connection with the DAMAGE extension, or a reason why there is none.
struct Display
{
    xcb_connection_t *x = nullptr;
    uint8_t damageEvent = 0;
    xcb_window_t root = XCB_WINDOW_NONE;
};

const char *openDisplay(Display &display)
{
    display.x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(display.x))
        return "no X display (run it under xvfb-run -a)";
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(display.x, &xcb_damage_id);
    if (!extension || !extension->present)
        return "the X server has no DAMAGE extension";
    std::free(xcb_damage_query_version_reply(display.x, xcb_damage_query_version(display.x, 1, 1), nullptr));
    display.damageEvent = extension->first_event + XCB_DAMAGE_NOTIFY;
    display.root = xcb_setup_roots_iterator(xcb_get_setup(display.x)).data->root;
    return nullptr;
}

// Damage reported on the window, cleared each time it is taken.
struct Damage
{
    const Display &display;
    xcb_damage_damage_t id;

    Damage(const Display &on, xcb_window_t window) : display(on), id(xcb_generate_id(on.x))
    {
        xcb_damage_create(display.x, id, window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        xcb_flush(display.x);
    }
    void clear()
    {
        xcb_damage_subtract(display.x, id, XCB_NONE, XCB_NONE);
        xcb_flush(display.x);
    }
    // Until the window has been still for the time.
    void drain(int stillMs)
    {
        while (waitForDamage(display.x, display.damageEvent, stillMs))
            clear();
    }
};

xcb_window_t waitForWindow(const Display &display, qint64 pid)
{
    const xcb_atom_t pidAtom = atom(display.x, "_NET_WM_PID");
    xcb_window_t target = XCB_WINDOW_NONE;
    QElapsedTimer waited;
    waited.start();
    while ((target = windowOf(display.x, display.root, pidAtom, pid)) == XCB_WINDOW_NONE && waited.elapsed() < 20000)
        QThread::msleep(20);
    return target;
}

// Report to first damage, each round; the rounds with none counted apart.
std::vector<double> timeRepaints(PtyPeer &module, Damage &damage, int rounds, int &missed)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        xcb_damage_subtract(damage.display.x, damage.id, XCB_NONE, XCB_NONE);
        // Taken by the server before the report goes out, so that the
        // repaint finds the damage cleared and is told.
        std::free(xcb_get_input_focus_reply(damage.display.x, xcb_get_input_focus(damage.display.x), nullptr));
        QElapsedTimer timer;
        timer.start();
        module.send(i % 2 == 0 ? "#A1\r" : "#A0\r");
        if (waitForDamage(damage.display.x, damage.display.damageEvent, 2000))
            times.push_back(timer.nsecsElapsed() / 1e6);
        else
            ++missed;
        // The rest of that repaint, before the next report.
        QThread::msleep(15);
        damage.drain(5);
    }
    return times;
}

// Closed as its close box closes it, so it lets go of the port as usual.
void closeWindow(const Display &display, xcb_window_t target)
{
    xcb_client_message_event_t close{};
    close.response_type = XCB_CLIENT_MESSAGE;
    close.format = 32;
    close.window = target;
    close.type = atom(display.x, "WM_PROTOCOLS");
    close.data.data32[0] = atom(display.x, "WM_DELETE_WINDOW");
    close.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(display.x, 0, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&close));
    xcb_flush(display.x);
}

int fail(const char *why)
{
    std::fprintf(stderr, "kavlet-repaint-bench: %s\n", why);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 200;
    const QString window = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral(KAVLET_PATH);
    Display display;
    if (const char *why = openDisplay(display))
        return fail(why);

    // Every input and relay off, as the first refresh reads them.
    PtyPeer module([](const std::string &command) {
        return "+" + command.substr(command[1] == 'Q' ? 2 : 1, 1) + "0\r";
    });
    PortMap settings;
    settings.map(2, module.path());
    QProcess kavlet;
    kavlet.setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    kavlet.setProcessEnvironment(environment);
    kavlet.start(window, {});
    if (!kavlet.waitForStarted(10000))
        return fail(qPrintable(QStringLiteral("cannot start ") + window));
    const xcb_window_t target = waitForWindow(display, kavlet.processId());
    if (target == XCB_WINDOW_NONE || module.commands().size() < 8)
        return fail("the window did not come up and read the module");
    Damage damage(display, target);
    // Until the first paints are over.
    damage.drain(500);

    int missed = 0;
    std::vector<double> times = timeRepaints(module, damage, rounds, missed);
    closeWindow(display, target);
    if (!kavlet.waitForFinished(10000))
        kavlet.kill();
    xcb_disconnect(display.x);
    if (times.empty())
        return fail("no report was repainted");
    std::sort(times.begin(), times.end());
    std::printf("report to repaint, %zu rounds: median %.3f ms  p10 %.3f ms  p90 %.3f ms  worst %.3f ms  missed %d\n",
                times.size(), times[times.size() / 2], times[times.size() / 10], times[times.size() * 9 / 10],
                times.back(), missed);
    return missed == 0 ? 0 : 1;
}
