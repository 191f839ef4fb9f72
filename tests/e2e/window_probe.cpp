// Watches a window as a user and the window manager would, for a while:
//   window_probe WINDOW SECONDS
// Every 100 ms it sends the window manager's _NET_WM_PING and times the
// answer; every 10 ms it reads the lower half of the window's transcript
// area and notes when its pixels change. Prints one line:
//   pings=N answered=N max_ping_ms=X repaints=N max_repaint_gap_ms=X
// max_ping_ms includes pings still unanswered at the end; the repaint gap
// is the longest time between two changes of the picture.

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The floating-point duration keeps fractions of a millisecond, which a plain duration_cast to
// milliseconds would cut off.
double Milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Owns a reply of the xcb library, which hands out malloc'ed memory that the caller must free. The
// deleter is a function pointer, so std::free has to be passed whenever one is made.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Asks the server for the atom and waits for the answer. The 0 lets the server create a name it
// does not know yet, so XCB_ATOM_NONE means that the request itself failed.
xcb_atom_t Atom(xcb_connection_t *connection, std::string_view name)
{
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection,
                              xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()),
                              nullptr),
        &std::free);
    return reply ? reply->atom : XCB_ATOM_NONE;
}

// Keeps the books on the pings sent and the pictures seen. One thread calls it in turn, so nothing
// is locked. The connection is borrowed: it must stay open while the probe is used, and main
// closes it.
class Probe {
public:
    Probe(xcb_connection_t *connection, xcb_window_t window)
        : m_connection(connection)
        , m_window(window)
        , m_protocols(Atom(connection, "WM_PROTOCOLS"))
        , m_ping(Atom(connection, "_NET_WM_PING"))
    {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        // The answer goes to the root window, for those who select its
        // structure events (and to the window manager).
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
        const Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr), &std::free);
        // A window that does not exist gives no geometry; the width then stays 0 and Valid()
        // returns false. The size is read just this once, so the watched area does not follow a
        // later resize.
        if (geometry) {
            m_width = geometry->width;
            m_height = geometry->height;
        }
        xcb_flush(connection);
    }

    bool Valid() const { return m_width > 0 && m_ping != XCB_ATOM_NONE; }

    void SendPing()
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = m_window;
        event.type = m_protocols;
        event.data.data32[0] = m_ping;
        // The serial travels in the ping's timestamp field. A client returns the message with its
        // data unchanged, so ReadAnswers can tell by this number which ping was answered.
        event.data.data32[1] = ++m_serial;
        event.data.data32[2] = m_window;
        // With an empty event mask the server delivers the event to the client that created the
        // window, whatever events that client selected.
        xcb_send_event(m_connection, 0, m_window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
        xcb_flush(m_connection);
        // Noting the time after the flush is early enough, because answers are taken in only by
        // ReadAnswers on this same thread.
        m_waiting[m_serial] = Clock::now();
        ++m_pings;
    }

    void ReadAnswers()
    {
        // Takes what has arrived without waiting for more. A ping's time runs until its answer is
        // read here, so it includes the wait for the next pass of the main loop.
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            // The server sets the top bit of the type on events that a client sent with SendEvent,
            // as these answers are; the mask removes it before comparing.
            if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
                const auto *message = reinterpret_cast<xcb_client_message_event_t *>(event);
                const auto sent = m_waiting.find(message->data.data32[1]);
                // Other client messages reach the root window as well, so type, atom and serial
                // must all match. Erasing the entry makes a second answer with the same serial
                // count for nothing.
                if (message->type == m_protocols && message->data.data32[0] == m_ping && sent != m_waiting.end()) {
                    m_maxPing = std::max(m_maxPing, Milliseconds(Clock::now() - sent->second));
                    m_waiting.erase(sent);
                    ++m_answered;
                }
            }
            std::free(event);
        }
    }

    // The lower half of the transcript: left of the friend list, above the
    // input box.
    void LookAtPicture()
    {
        // For a window of 900 by 600 this is the area at 8, 300 with a size of 450 by 200. The max
        // keeps both sides at 1 or more, as the server refuses an empty image.
        const auto x = static_cast<std::int16_t>(8);
        const auto y = static_cast<std::int16_t>(m_height / 2);
        const auto width = static_cast<std::uint16_t>(std::max(m_width / 2, 1));
        const auto height = static_cast<std::uint16_t>(std::max(m_height / 3, 1));
        const Reply<xcb_get_image_reply_t> image(
            xcb_get_image_reply(m_connection,
                                xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_window, x, y, width, height,
                                              ~0u),
                                nullptr),
            &std::free);
        // The server refuses the image of a window that is not viewable, for example an unmapped
        // one. Such a look is skipped and does not count as a change.
        if (!image)
            return;
        const std::string_view pixels(reinterpret_cast<const char *>(xcb_get_image_data(image.get())),
                                      static_cast<std::size_t>(xcb_get_image_data_length(image.get())));
        // Only a hash of the pixels is kept, not the image, which is freed on return together with
        // the memory the view points into.
        const std::size_t picture = std::hash<std::string_view>{}(pixels);
        const Clock::time_point now = Clock::now();
        // While m_repaints is 0 there is no earlier picture, so the first look is stored whatever
        // its hash, and it starts the clock for the first gap.
        if (m_repaints > 0 && picture == m_picture)
            return;
        if (m_repaints > 0)
            m_maxGap = std::max(m_maxGap, Milliseconds(now - m_lastChange));
        m_picture = picture;
        m_lastChange = now;
        ++m_repaints;
    }

    void Report() const
    {
        // Pings still open raise a copy of the maximum by their age: one sent 900 ms ago and not
        // answered makes it at least 900.
        double maxPing = m_maxPing;
        for (const auto &[serial, sent] : m_waiting)
            maxPing = std::max(maxPing, Milliseconds(Clock::now() - sent));
        // The first look is no repaint.
        std::printf("pings=%d answered=%d max_ping_ms=%.1f repaints=%d max_repaint_gap_ms=%.1f\n", m_pings,
                    m_answered, maxPing, std::max(m_repaints - 1, 0), m_maxGap);
    }

private:
    xcb_connection_t *m_connection;
    xcb_window_t m_window;
    xcb_atom_t m_protocols;
    xcb_atom_t m_ping;
    int m_width = 0;
    int m_height = 0;
    std::uint32_t m_serial = 0;
    // Send times of the unanswered pings by serial; an answer removes its entry, so m_pings equals
    // m_answered plus the size of this map.
    std::map<std::uint32_t, Clock::time_point> m_waiting;
    int m_pings = 0;
    int m_answered = 0;
    double m_maxPing = 0;
    // Meaningful only once m_repaints is above 0, like m_lastChange.
    std::size_t m_picture = 0;
    Clock::time_point m_lastChange;
    // Counts the first look too, which is why Report takes one off.
    int m_repaints = 0;
    double m_maxGap = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: window_probe WINDOW SECONDS\n");
        return 2;
    }
    // Base 0 accepts a window id in decimal or, with 0x, in hexadecimal.
    const auto window = static_cast<xcb_window_t>(std::strtoul(argv[1], nullptr, 0));
    const double seconds = std::atof(argv[2]);
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    Probe probe(connection, window);
    if (!probe.Valid()) {
        std::fprintf(stderr, "no window %s\n", argv[1]);
        xcb_disconnect(connection);
        return 1;
    }
    const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(seconds));
    Clock::time_point nextPing = Clock::now();
    while (Clock::now() < end) {
        if (Clock::now() >= nextPing) {
            probe.SendPing();
            // Steps from the planned time and not from now, so the average rate holds: after a
            // pass that took 350 ms, the overdue pings go out one per pass until the plan is
            // caught up.
            nextPing += std::chrono::milliseconds(100);
        }
        // This waits for the server's reply, so a pass lasts the 10 ms sleep plus that round trip.
        probe.LookAtPicture();
        probe.ReadAnswers();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Answers to the last pings may still be on their way.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    probe.ReadAnswers();
    probe.Report();
    xcb_disconnect(connection);
    return 0;
}
