// kavlet-sim: plays a Kavlet module (four inputs A-D, four relays R-U) on a
// pseudo-terminal, so the tool and its tests can run without hardware.
//
// The first line of output is the device to open. Keys a-d on standard input
// (a terminal or a pipe) toggle inputs A-D and send their change reports;
// p cuts the power for a moment (silent, then back with every relay off);
// n makes the module ignore the next off, as a stuck contact does; u frees
// the relay of --stuck; e makes it refuse the next switch ("+Er"); q quits.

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

using Nanos = long long;

constexpr Nanos kNanosPerMs = 1000000;
// One character on the line: start bit, 8 data bits, stop bit at 9600 baud.
constexpr Nanos kByteTime = 10LL * 1000000000 / 9600;

volatile sig_atomic_t g_stop = 0;

void onSignal(int)
{
    g_stop = 1;
}

Nanos monotonicNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return Nanos(now.tv_sec) * 1000000000 + now.tv_nsec;
}

struct Options
{
    std::string link;
    Nanos autoToggle = 0;
    Nanos answerDelay = 0;
    Nanos latency = 0;
    bool paced = false;
    bool trace = false;
    Nanos powerCut = 3000 * kNanosPerMs;
    std::string inputs = "0000";
    std::string relays = "0000";
    // The relay (R-U) whose every off is ignored; 0 for none.
    char stuck = 0;
};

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

class Module
{
public:
    Module(int master, const Options &options)
        : m_master(master), m_options(options), m_start(monotonicNow()), m_stuck(options.stuck)
    {
        for (int i = 0; i < 4; ++i) {
            m_inputs[i] = options.inputs[i] == '1';
            m_relays[i] = options.relays[i] == '1';
        }
    }

    // A byte from the host, at the moment it has fully arrived.
    void receive(char byte, Nanos at)
    {
        if (m_command.empty() && byte != '*')
            return; // line noise between commands
        m_command += byte;
        if (m_command.size() < 3)
            return;
        // Without power nothing is heard: the trace still shows what the
        // line carried ("dk"), as the line's budget counts it.
        if (at < m_darkUntil) {
            trace("dk", m_command);
        } else {
            trace("rx", m_command);
            answer(m_command, at + m_options.answerDelay);
        }
        m_command.clear();
    }

    // Silent until then, and every relay off, as after a power cut.
    void cutPower(Nanos until)
    {
        m_darkUntil = until;
        m_tx.clear();
        for (bool &relay : m_relays)
            relay = false;
        trace("--", "power cut");
    }

    // The next off of any relay is answered, and not carried out.
    void ignoreNextOff()
    {
        m_ignoreNextOff = true;
        trace("--", "next off ignored");
    }

    // The stuck relay's contact frees itself: its offs are carried out again.
    void unstick()
    {
        m_stuck = 0;
        trace("--", "stuck relay freed");
    }

    // The next switch of any relay is refused, as a command not understood.
    void refuseNextSwitch()
    {
        m_refuseNextSwitch = true;
        trace("--", "next switch refused");
    }

    void toggleInput(int index, Nanos at)
    {
        if (at < m_darkUntil)
            return;
        m_inputs[index] = !m_inputs[index];
        send('#', char('A' + index), m_inputs[index], at);
    }

    // The earliest moment something is due, or -1.
    Nanos nextDue() const
    {
        return m_tx.empty() ? -1 : handedOn(lineEnd(m_tx.front().notBefore));
    }

    // Puts on the line every byte whose time has come.
    void transmit(Nanos now)
    {
        while (!m_tx.empty()) {
            const Nanos end = lineEnd(m_tx.front().notBefore);
            if (handedOn(end) > now)
                return;
            const char byte = m_tx.front().byte;
            m_tx.pop_front();
            // No host reading and the queue full: the byte is lost, as on a real line.
            if (::write(m_master, &byte, 1) < 0 && errno != EAGAIN)
                std::perror("kavlet-sim: write");
            m_lineFree = end;
        }
    }

private:
    struct Pending
    {
        Nanos notBefore;
        char byte;
    };

    Nanos lineEnd(Nanos notBefore) const
    {
        return m_options.paced ? std::max(notBefore, m_lineFree) + kByteTime : notBefore;
    }

    // An adapter's latency timer fires every so often and hands on whatever
    // it holds: a byte waits until the next tick after it came off the line.
    Nanos handedOn(Nanos arrived) const
    {
        const Nanos period = m_options.latency;
        if (period <= 0)
            return arrived;
        return m_start + ((arrived - m_start) / period + 1) * period;
    }

    void answer(const std::string &command, Nanos at)
    {
        const char channel = command[2];
        if (command[1] == 'Q' && channel >= 'A' && channel <= 'D')
            return send('+', channel, m_inputs[channel - 'A'], at);
        if (command[1] == 'Q' && channel >= 'R' && channel <= 'U')
            return send('+', channel, m_relays[channel - 'R'], at);
        const char output = command[1];
        if (output >= 'R' && output <= 'U' && (channel == '0' || channel == '1') && m_refuseNextSwitch) {
            m_refuseNextSwitch = false;
            return enqueue("+Er\r", at);
        }
        if (output >= 'R' && output <= 'U' && (channel == '0' || channel == '1')) {
            const bool off = channel == '0';
            if (off && (output == m_stuck || m_ignoreNextOff)) {
                // Heard, answered with the state it has, and not carried out.
                m_ignoreNextOff = false;
                trace("--", std::string("off of ") + output + " ignored");
            } else {
                m_relays[output - 'R'] = channel == '1';
            }
            return send('+', output, m_relays[output - 'R'], at);
        }
        enqueue("+Er\r", at);
    }

    void send(char head, char channel, bool on, Nanos at)
    {
        enqueue(std::string{head, channel, on ? '1' : '0', '\r'}, at);
    }

    void enqueue(const std::string &message, Nanos at)
    {
        trace("tx", message.substr(0, 3));
        for (const char byte : message)
            m_tx.push_back({at, byte});
    }

    void trace(const char *direction, const std::string &frame) const
    {
        if (!m_options.trace)
            return;
        std::printf("%s %s\n", direction, frame.c_str());
        std::fflush(stdout);
    }

    int m_master;
    const Options &m_options;
    Nanos m_start;
    bool m_inputs[4]{};
    bool m_relays[4]{};
    std::string m_command;
    std::deque<Pending> m_tx;
    Nanos m_lineFree = 0;
    Nanos m_darkUntil = 0;
    bool m_ignoreNextOff = false;
    bool m_refuseNextSwitch = false;
    char m_stuck = 0;
};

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

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parseOptions(argc, argv, options))
        return 2;

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::perror("kavlet-sim: pseudo-terminal");
        return 1;
    }
    const std::string device = ::ptsname(master);
    // Holding the device open ourselves keeps the pseudo-terminal alive between
    // hosts: without it, the master reports a hang-up (and EIO) while no host has it.
    const int keeper = ::open(device.c_str(), O_RDWR | O_NOCTTY);
    termios raw{};
    if (keeper < 0 || ::tcgetattr(keeper, &raw) != 0) {
        std::perror("kavlet-sim: device");
        return 1;
    }
    ::cfmakeraw(&raw);
    ::cfsetspeed(&raw, B9600);
    ::tcsetattr(keeper, TCSANOW, &raw);

    // The stop signals are held back except inside ppoll, which lets them in
    // atomically: one arriving just before the wait would otherwise not be
    // seen until the next byte or key.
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

    if (!options.link.empty() && !makeLink(options.link, device.c_str()))
        return 1;
    std::printf("%s\n", device.c_str());
    std::fflush(stdout);

    Terminal terminal;
    terminal.makeKeysImmediate();
    if (::isatty(STDIN_FILENO))
        std::fprintf(stderr, "kavlet-sim: keys a-d toggle inputs A-D, p cuts the power, n ignores the next off, "
                             "u frees the stuck relay, e refuses the next switch, q quits\n");

    Module module(master, options);
    std::deque<std::pair<Nanos, char>> received; // bytes and when each has fully arrived
    Nanos receiveLineFree = 0;
    std::mt19937 random(std::random_device{}());
    Nanos nextToggle = options.autoToggle ? monotonicNow() + options.autoToggle : -1;
    bool stdinOpen = true;

    while (!g_stop) {
        Nanos now = monotonicNow();
        while (!received.empty() && received.front().first <= now) {
            module.receive(received.front().second, received.front().first);
            received.pop_front();
        }
        if (nextToggle >= 0 && nextToggle <= now) {
            module.toggleInput(int(random() % 4), now);
            nextToggle += options.autoToggle;
        }
        module.transmit(now);

        Nanos wake = -1;
        for (const Nanos due : {received.empty() ? -1 : received.front().first, module.nextDue(), nextToggle}) {
            if (due >= 0 && (wake < 0 || due < wake))
                wake = due;
        }
        timespec timeout{};
        if (wake >= 0) {
            const Nanos wait = std::max<Nanos>(0, wake - now);
            timeout.tv_sec = wait / 1000000000;
            timeout.tv_nsec = wait % 1000000000;
        }
        pollfd fds[2] = {{master, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        const int ready = ::ppoll(fds, stdinOpen ? 2 : 1, wake >= 0 ? &timeout : nullptr, &waitMask);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            std::perror("kavlet-sim: poll");
            break;
        }
        if (fds[0].revents & POLLIN) {
            char bytes[256];
            const ssize_t count = ::read(master, bytes, sizeof bytes);
            now = monotonicNow();
            for (ssize_t i = 0; i < count; ++i) {
                // On a real line each byte arrives a character time after the previous one.
                const Nanos arrived = options.paced ? std::max(now, receiveLineFree) + kByteTime : now;
                receiveLineFree = arrived;
                received.emplace_back(arrived, bytes[i]);
            }
        }
        if (stdinOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            char keys[64];
            const ssize_t count = ::read(STDIN_FILENO, keys, sizeof keys);
            if (count <= 0)
                stdinOpen = false; // a closed pipe: go on playing the module
            for (ssize_t i = 0; i < count; ++i) {
                const char key = char(std::tolower(static_cast<unsigned char>(keys[i])));
                if (key >= 'a' && key <= 'd')
                    module.toggleInput(key - 'a', monotonicNow());
                else if (key == 'p')
                    module.cutPower(monotonicNow() + options.powerCut);
                else if (key == 'n')
                    module.ignoreNextOff();
                else if (key == 'u')
                    module.unstick();
                else if (key == 'e')
                    module.refuseNextSwitch();
                else if (key == 'q')
                    g_stop = 1;
            }
        }
    }

    if (!options.link.empty())
        removeLink(options.link, device.c_str());
    ::close(keeper);
    ::close(master);
    return 0;
}
