// kavlet-sim: plays a Kavlet module (four inputs A-D, four relays R-U) on a
// pseudo-terminal, so the tool and its tests can run without hardware.
//
// The first line of output is the device to open. Keys a-d on standard input
// (a terminal or a pipe) toggle inputs A-D and send their change reports;
// p cuts the power for a moment (silent, then back with every relay off);
// n makes the module ignore the next off, as a stuck contact does; u frees
// the relay of --stuck; e makes it refuse the next switch ("+Er"); q quits.

#include "SimModule.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <random>
#include <string>

namespace {

using namespace sim;

volatile sig_atomic_t g_stop = 0;

void onSignal(int)
{
    g_stop = 1;
}

void usage(FILE *out)
{
    std::fprintf(out,
                 "usage: kavlet-sim [options]\n"
                 "  --link PATH     also make PATH a symlink to the device\n"
                 "  --auto MS       toggle a random input every MS milliseconds\n"
                 "  --paced         send and receive at the real line rate (9600 baud, 10 bits a byte)\n"
                 "  --delay MS      answer commands MS milliseconds late\n"
                 "  --latency MS    hold what is sent up to MS milliseconds, as a USB adapter's\n"
                 "                  latency timer does\n"
                 "  --inputs BITS   starting state of inputs A-D, e.g. 0100\n"
                 "  --relays BITS   starting state of relays R-U, e.g. 1000\n"
                 "  --trace         print each command received (rx), or carried while the power\n"
                 "                  is cut (dk), and each message sent (tx)\n"
                 "  -h, --help      print this help\n"
                 "  -V, --version   print the version\n"
                 "  --power-cycle MS\n"
                 "                  how long key p cuts the power (3000 ms when not given): the\n"
                 "                  module is silent, and comes back with every relay off\n"
                 "  --stuck RELAY   every off of this relay (1-4 or R-U) is ignored: it answers\n"
                 "                  that it is still on, as a welded contact would (key u frees it)\n"
                 "keys on standard input: a-d toggle inputs A-D, p cuts the power, n ignores\n"
                 "the next off of any relay, u frees the stuck relay, e refuses the next switch,\n"
                 "q quits\n");
}

bool isBits(const std::string &text)
{
    return text.size() == 4 && text.find_first_not_of("01") == std::string::npos;
}

// Says why an option was refused, as the other programs do.
bool refuse(const std::string &why)
{
    std::fprintf(stderr, "kavlet-sim: %s\nTry 'kavlet-sim --help'.\n", why.c_str());
    return false;
}

bool parseOptions(int argc, char **argv, Options &options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--paced") {
            options.paced = true;
        } else if (arg == "--trace") {
            options.trace = true;
        } else if (arg == "--help" || arg == "-h") {
            usage(stdout);
            std::exit(0);
        } else if (arg == "--version" || arg == "-V") {
            std::printf("kavlet-sim %s\n", KAVLET_VERSION);
            std::exit(0);
        } else if (hasValue && arg == "--link") {
            options.link = argv[++i];
        } else if (hasValue && (arg == "--auto" || arg == "--delay" || arg == "--latency" || arg == "--power-cycle")) {
            const std::string text = argv[++i];
            char *end = nullptr;
            const long ms = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || ms < 0 || ms > 3600000)
                return refuse(arg + " " + text + ": milliseconds, 0 to 3600000");
            Nanos &value = arg == "--auto"          ? options.autoToggle
                           : arg == "--delay"       ? options.answerDelay
                           : arg == "--power-cycle" ? options.powerCut
                                                    : options.latency;
            value = ms * kNanosPerMs;
        } else if (hasValue && arg == "--stuck") {
            const std::string relay = argv[++i];
            if (relay.size() != 1 || std::string("1234RSTUrstu").find(relay[0]) == std::string::npos)
                return refuse("--stuck " + relay + ": a relay, 1-4 or R-U");
            const char letter = char(std::toupper(static_cast<unsigned char>(relay[0])));
            options.stuck = letter >= '1' && letter <= '4' ? char('R' + (letter - '1')) : letter;
        } else if (hasValue && (arg == "--inputs" || arg == "--relays")) {
            std::string &bits = arg == "--inputs" ? options.inputs : options.relays;
            bits = argv[++i];
            if (!isBits(bits))
                return refuse(arg + " " + bits + ": four of 0 and 1, channel 1 first, e.g. 0101");
        } else if (arg == "--link" || arg == "--auto" || arg == "--delay" || arg == "--latency" || arg == "--power-cycle"
                   || arg == "--stuck" || arg == "--inputs" || arg == "--relays") {
            return refuse(arg + " needs a value");
        } else {
            return refuse("unknown option " + arg);
        }
    }
    return true;
}

struct Terminal
{
    bool saved = false;
    termios original{};

    // Single keys, no echo, when a person types at a terminal.
    void makeKeysImmediate()
    {
        if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &original) != 0)
            return;
        termios keys = original;
        keys.c_lflag &= ~(ICANON | ECHO);
        keys.c_cc[VMIN] = 1;
        keys.c_cc[VTIME] = 0;
        saved = ::tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0;
    }

    ~Terminal()
    {
        if (saved)
            ::tcsetattr(STDIN_FILENO, TCSANOW, &original);
    }
};

bool makeLink(const std::string &link, const char *target)
{
    struct stat existing {};
    if (::lstat(link.c_str(), &existing) == 0) {
        // Replace an old link of ours, never a file somebody put there.
        if (!S_ISLNK(existing.st_mode)) {
            std::fprintf(stderr, "kavlet-sim: %s exists and is not a symlink\n", link.c_str());
            return false;
        }
        ::unlink(link.c_str());
    }
    if (::symlink(target, link.c_str()) != 0) {
        std::fprintf(stderr, "kavlet-sim: cannot link %s: %s\n", link.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

void removeLink(const std::string &link, const char *target)
{
    char points[4096];
    const ssize_t size = ::readlink(link.c_str(), points, sizeof points - 1);
    if (size < 0)
        return;
    points[size] = '\0';
    if (std::strcmp(points, target) == 0)
        ::unlink(link.c_str());
}

// The pseudo-terminal: its master, the device a host opens, and the device
// held open by the simulator itself, which keeps the pseudo-terminal alive
// between hosts (without it, the master reports a hang-up, and EIO, while
// no host has it).
struct PseudoTerminal
{
    int master = -1;
    int keeper = -1;
    std::string device;

    bool open()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
            std::perror("kavlet-sim: pseudo-terminal");
            return false;
        }
        device = ::ptsname(master);
        keeper = ::open(device.c_str(), O_RDWR | O_NOCTTY);
        termios raw{};
        if (keeper < 0 || ::tcgetattr(keeper, &raw) != 0) {
            std::perror("kavlet-sim: device");
            return false;
        }
        ::cfmakeraw(&raw);
        ::cfsetspeed(&raw, B9600);
        ::tcsetattr(keeper, TCSANOW, &raw);
        return true;
    }

    ~PseudoTerminal()
    {
        if (keeper >= 0)
            ::close(keeper);
        if (master >= 0)
            ::close(master);
    }
};

// The stop signals are held back except inside ppoll, which lets them in
// atomically: one arriving just before the wait would otherwise not be
// seen until the next byte or key. The mask to wait with.
sigset_t holdStopSignals()
{
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigset_t stopSignals;
    sigset_t waitMask;
    sigemptyset(&stopSignals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
        sigaddset(&stopSignals, signal);
    }
    ::sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    ::signal(SIGPIPE, SIG_IGN);
    return waitMask;
}

// The module's life: bytes from the host delivered as they arrive (at the
// line's pace when asked), keys from a person or a pipe, the inputs toggled
// now and then, until a stop signal or q.
class Loop
{
public:
    Loop(int master, const Options &options, const sigset_t &waitMask)
        : m_master(master), m_options(options), m_waitMask(waitMask), m_module(master, options),
          m_random(std::random_device{}()), m_nextToggle(options.autoToggle ? monotonicNow() + options.autoToggle : -1)
    {
    }

    void run()
    {
        while (!g_stop) {
            const Nanos now = monotonicNow();
            deliverDue(now);
            if (!wait(now))
                break;
        }
    }

private:
    void deliverDue(Nanos now)
    {
        while (!m_received.empty() && m_received.front().first <= now) {
            m_module.receive(m_received.front().second, m_received.front().first);
            m_received.pop_front();
        }
        if (m_nextToggle >= 0 && m_nextToggle <= now) {
            m_module.toggleInput(int(m_random() % 4), now);
            m_nextToggle += m_options.autoToggle;
        }
        m_module.transmit(now);
    }

    // Until the next byte, key or due moment; false on a failure.
    bool wait(Nanos now)
    {
        Nanos wake = -1;
        for (const Nanos due : {m_received.empty() ? -1 : m_received.front().first, m_module.nextDue(), m_nextToggle}) {
            if (due >= 0 && (wake < 0 || due < wake))
                wake = due;
        }
        timespec timeout{};
        if (wake >= 0) {
            const Nanos pause = std::max<Nanos>(0, wake - now);
            timeout.tv_sec = pause / 1000000000;
            timeout.tv_nsec = pause % 1000000000;
        }
        pollfd fds[2] = {{m_master, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        const int ready = ::ppoll(fds, m_stdinOpen ? 2 : 1, wake >= 0 ? &timeout : nullptr, &m_waitMask);
        if (ready < 0) {
            if (errno == EINTR)
                return true;
            std::perror("kavlet-sim: poll");
            return false;
        }
        if (fds[0].revents & POLLIN)
            readLine();
        if (m_stdinOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
            readKeys();
        return true;
    }

    void readLine()
    {
        char bytes[256];
        const ssize_t count = ::read(m_master, bytes, sizeof bytes);
        const Nanos now = monotonicNow();
        for (ssize_t i = 0; i < count; ++i) {
            // On a real line each byte arrives a character time after the previous one.
            const Nanos arrived = m_options.paced ? std::max(now, m_receiveLineFree) + kByteTime : now;
            m_receiveLineFree = arrived;
            m_received.emplace_back(arrived, bytes[i]);
        }
    }

    void readKeys()
    {
        char keys[64];
        const ssize_t count = ::read(STDIN_FILENO, keys, sizeof keys);
        if (count <= 0)
            m_stdinOpen = false; // a closed pipe: go on playing the module
        for (ssize_t i = 0; i < count; ++i)
            press(char(std::tolower(static_cast<unsigned char>(keys[i]))));
    }

    void press(char key)
    {
        if (key >= 'a' && key <= 'd')
            m_module.toggleInput(key - 'a', monotonicNow());
        else if (key == 'p')
            m_module.cutPower(monotonicNow() + m_options.powerCut);
        else if (key == 'n')
            m_module.ignoreNextOff();
        else if (key == 'u')
            m_module.unstick();
        else if (key == 'e')
            m_module.refuseNextSwitch();
        else if (key == 'q')
            g_stop = 1;
    }

    const int m_master;
    const Options &m_options;
    const sigset_t m_waitMask;
    Module m_module;
    // Bytes, and when each has fully arrived.
    std::deque<std::pair<Nanos, char>> m_received;
    Nanos m_receiveLineFree = 0;
    std::mt19937 m_random;
    Nanos m_nextToggle;
    bool m_stdinOpen = true;
};

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parseOptions(argc, argv, options))
        return 2;
    PseudoTerminal pty;
    if (!pty.open())
        return 1;
    const sigset_t waitMask = holdStopSignals();
    if (!options.link.empty() && !makeLink(options.link, pty.device.c_str()))
        return 1;
    std::printf("%s\n", pty.device.c_str());
    std::fflush(stdout);

    Terminal terminal;
    terminal.makeKeysImmediate();
    if (::isatty(STDIN_FILENO))
        std::fprintf(stderr, "kavlet-sim: keys a-d toggle inputs A-D, p cuts the power, n ignores the next off, "
                             "u frees the stuck relay, e refuses the next switch, q quits\n");
    Loop(pty.master, options, waitMask).run();
    if (!options.link.empty())
        removeLink(options.link, pty.device.c_str());
    return 0;
}
