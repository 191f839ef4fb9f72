// The link between our copies, timed through the main window (offscreen, in
// a temporary folder; bench/link.py runs it in network namespaces):
//   link_bench window NAME PEER              a window whose group is PEER, running
//   link_bench send NAME PEER COUNT          the same, sending COUNT messages to PEER
//                                            and timing each from the send to its "（已送达）"
//   link_bench peers FIRST COUNT             COUNT copies of ours without windows, on
//                                            FIRST, FIRST+1, ..., confirming what comes
//   link_bench group FIRST COUNT ROUNDS      a window whose group is those COUNT copies,
//                                            sending ROUNDS messages to all of them
//   link_bench start RUNS                    what the window's start makes of the link
//                                            before its first paint, timed
//   link_bench open [cold]                   in a fresh process: the identity read on a
//                                            thread as the window does, then the time the
//                                            link's start takes on the window's thread;
//                                            cold: without loading the TLS backend first
// Each prints its figures as "key=value" lines.

#include "app/LinkDesk.h"
#include "app/Unit_main.h"
#include "controls/ColorButton.h"
#include "controls/MsgDlg.h"
#include "link/LinkIdentity.h"
#include "link/LinkService.h"
#include "messaging/DatagramChannel.h"
#include "messaging/LinkDelivery.h"
#include "util/Gb18030.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Port 80 is no part of what is timed.
class NoChannel final : public DatagramChannel {
public:
    int LocalPort() const override { return ChatPort; }
    void SendDatagram(std::string_view) override {}
    std::string ReadDatagram() override { return {}; }
};

void WriteBook(const std::string &ownName, const std::vector<std::string> &members)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"gb2312\" standalone=\"yes\"?><Friend><大家>"
                      "<Person name=\"大家\"/><Person name=\""
        + ownName + "\"/>";
    for (const std::string &member : members)
        xml += "<Person name=\"" + member + "\"/>";
    xml += "</大家><黑名单/></Friend>";
    std::ofstream("Friend.dat", std::ios::binary) << Utf8ToGb18030(xml);
}

std::string Address(const std::string &first, int offset)
{
    return QHostAddress(QHostAddress(QString::fromStdString(first)).toIPv4Address() + static_cast<quint32>(offset))
        .toString()
        .toStdString();
}

long ResidentKib()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    }
    return 0;
}

long OpenFiles()
{
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
}

bool WaitUntil(const std::function<bool()> &done, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

double Milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

double Percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values[at];
}

// The main window as the program makes it, with its link started.
class Window {
public:
    Window(const std::string &name, const std::vector<std::string> &members, const QHostAddress &address)
    {
        WriteBook(name, members);
        MainWindowServices services{&m_channel, [name] { return name; }, &QTime::currentTime};
        m_window = std::make_unique<TForm_main>(std::move(services));
        bool started = false;
        QObject::connect(&m_window->link(), &LinkDesk::started, [&started] { started = true; });
        m_window->link().Start(LinkPort, address);
        if (!WaitUntil([&] { return started; }, 10000) || !m_window->link().service().running()) {
            std::fprintf(stderr, "the link did not start\n");
            std::exit(1);
        }
        m_transcript = m_window->findChild<QTextEdit *>(QStringLiteral("Chat_Content"))->document();
    }

    bool Knows(const std::vector<std::string> &members)
    {
        return WaitUntil([&] {
            return std::all_of(members.begin(), members.end(),
                               [&](const std::string &member) { return m_window->link().service().IsOurs(member); });
        }, 30000);
    }

    void Say(const QString &text)
    {
        m_window->findChild<QPlainTextEdit *>(QStringLiteral("Chat_edit"))->setPlainText(text);
        for (TColorButton *button : m_window->findChildren<TColorButton *>()) {
            if (button->text() == QStringLiteral("发送"))
                button->click();
        }
    }

    // The own line of the last message, as shown now.
    QString LastLine() const { return m_transcript->lastBlock().previous().text(); }

private:
    NoChannel m_channel;
    std::unique_ptr<TForm_main> m_window;
    QTextDocument *m_transcript = nullptr;
};

// The longest the event loop went without running a 1 ms timer: how long the
// window could not answer.
class StallWatch {
public:
    StallWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }
    void Start()
    {
        m_longest = {};
        m_last = Clock::now();
        m_timer.start();
    }
    double Stop()
    {
        m_timer.stop();
        return Milliseconds(std::max(m_longest, Clock::now() - m_last));
    }

private:
    QTimer m_timer;
    Clock::time_point m_last;
    Clock::duration m_longest{};
};

// Sends text and waits for its line to say "（已送达）": the time it took.
std::optional<Clock::duration> Delivered(Window &window, const QString &text, int timeoutMs)
{
    const auto start = Clock::now();
    window.Say(text);
    const QString delivered = text + QStringLiteral("（已送达）");
    if (!WaitUntil([&] { return window.LastLine().contains(delivered); }, timeoutMs))
        return std::nullopt;
    return Clock::now() - start;
}

int RunWindow(const std::string &name, const std::string &peer)
{
    Window window(name, {peer}, QHostAddress(QHostAddress::AnyIPv4));
    std::printf("ready=1\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

int RunSend(const std::string &name, const std::string &peer, int count)
{
    Window window(name, {peer}, QHostAddress(QHostAddress::AnyIPv4));
    if (!window.Knows({peer})) {
        std::fprintf(stderr, "no hello from %s\n", peer.c_str());
        return 1;
    }
    const std::optional<Clock::duration> first = Delivered(window, QStringLiteral("first"), 10000);
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const std::optional<Clock::duration> took = Delivered(window, QStringLiteral("message %1").arg(i), 10000);
        if (!took) {
            std::fprintf(stderr, "message %d not delivered: %s\n", i, qPrintable(window.LastLine()));
            return 1;
        }
        times.push_back(Milliseconds(*took));
    }
    std::printf("first_with_handshake_ms=%.2f\nmessages=%d\nmedian_ms=%.2f\np99_ms=%.2f\nmax_ms=%.2f\n",
                first ? Milliseconds(*first) : -1.0, count, Percentile(times, 0.5), Percentile(times, 0.99),
                Percentile(times, 1.0));
    return 0;
}

// Copies of ours that confirm what comes at once, sharing one identity
// (each is pinned under its own name).
int RunPeers(const std::string &first, int count)
{
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    const std::optional<LinkIdentity> identity = MakeIdentity();
    std::vector<std::unique_ptr<LinkService>> services;
    std::vector<std::unique_ptr<LinkDelivery>> deliveries;
    for (int i = 0; i < count; ++i) {
        const std::string address = Address(first, i);
        services.push_back(std::make_unique<LinkService>("P" + std::to_string(i), "KnownPeers-" + address));
        LinkService &service = *services.back();
        deliveries.push_back(std::make_unique<LinkDelivery>(service, &LinkDelivery::Clock::now, 1));
        LinkDelivery &delivery = *deliveries.back();
        delivery.Show = [&delivery](const LinkPeer &peer, const LinkMessage &message) { delivery.Kept(peer, message.id); };
        if (!service.Start(*identity, QHostAddress(QString::fromStdString(address)), LinkPort).running) {
            std::fprintf(stderr, "peer %s did not start\n", address.c_str());
            return 1;
        }
    }
    std::printf("ready=1\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

int RunGroup(const std::string &first, int count, int rounds)
{
    std::vector<std::string> members;
    for (int i = 0; i < count; ++i)
        members.push_back(Address(first, i));
    Window window("PCA", members, QHostAddress(QStringLiteral("127.0.0.1")));
    if (!window.Knows(members)) {
        std::fprintf(stderr, "not every member said hello\n");
        return 1;
    }
    const long kibBefore = ResidentKib();
    const long filesBefore = OpenFiles();
    StallWatch stalls;
    for (int round = 0; round < rounds; ++round) {
        stalls.Start();
        const std::optional<Clock::duration> took = Delivered(window, QStringLiteral("group %1").arg(round), 60000);
        const double stall = stalls.Stop();
        if (!took) {
            std::fprintf(stderr, "round %d not delivered: %s\n", round, qPrintable(window.LastLine()));
            return 1;
        }
        std::printf("round=%d%s all_confirmed_ms=%.1f longest_stall_ms=%.1f\n", round,
                    round == 0 ? " (sessions made)" : "", Milliseconds(*took), stall);
        if (round == 0)
            std::printf("memory_added_kib=%ld\nfiles_added=%ld\n", ResidentKib() - kibBefore, OpenFiles() - filesBefore);
    }
    return 0;
}

// What FormCreate makes of the link, as LinkDesk makes it: the service (no
// file read, no port opened yet), the delivery rules and its run number.
int RunStart(int runs)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        {
            LinkService service("PCA");
            LinkDelivery delivery(service, &LinkDelivery::Clock::now, NewRunNumber());
            delivery.Settled = [](MessageId, const DeliveryMark &) {};
        }
        times.push_back(Milliseconds(Clock::now() - start));
    }
    std::printf("link_made_before_first_paint_median_ms=%.4f\nlink_made_before_first_paint_max_ms=%.4f\n",
                Percentile(times, 0.5), Percentile(times, 1.0));
    return 0;
}

int RunOpen(bool cold)
{
    IdentityLoad load;
    std::thread reading([&load, cold] { load = cold ? LoadIdentity() : LinkDesk::ReadIdentity(); });
    reading.join();
    LinkService service("PCA");
    const auto start = Clock::now();
    const bool running = service.Start(*load.identity, QHostAddress::LocalHost, 0).running;
    std::printf("open_on_window_thread_ms=%.3f\nrunning=%d\n", Milliseconds(Clock::now() - start), running);
    return running ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir folder;
    QDir::setCurrent(folder.path());
    MsgDlg::SetScriptedAnswerer([](const MsgDlg::BoxRequest &) { return IDOK; });
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto number = [&](std::size_t at) { return at < args.size() ? std::stoi(args[at]) : 0; };
    if (args.size() == 3 && args[0] == "window")
        return RunWindow(args[1], args[2]);
    if (args.size() == 4 && args[0] == "send")
        return RunSend(args[1], args[2], number(3));
    if (args.size() == 3 && args[0] == "peers")
        return RunPeers(args[1], number(2));
    if (args.size() == 4 && args[0] == "group")
        return RunGroup(args[1], number(2), number(3));
    if (args.size() == 2 && args[0] == "start")
        return RunStart(number(1));
    if (!args.empty() && args.size() <= 2 && args[0] == "open")
        return RunOpen(args.size() == 2 && args[1] == "cold");
    std::fprintf(stderr, "usage: see the head of bench/link_bench.cpp\n");
    return 2;
}
