// Starts a program and times its first paint on the X display:
//   first_paint MIN_AREA COMMAND [ARGS...]
// Watches the root window with the DAMAGE extension, which also sees what
// is drawn into every window on it, then starts COMMAND. The first damage
// of at least MIN_AREA pixels after the start is its first paint (the
// display must be otherwise still). Prints one line and leaves the program
// running:
//   pid=N first_paint_ms=X cpu_ms=Y area=WxH+X+Y
// cpu_ms is the processor time the program's threads had used by then
// (/proc/PID/task/*/schedstat), which a busy machine changes far less than
// the time on the clock. The program's own output is dropped.
// Exits 1 when nothing is painted within 30 s.

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

bool WatchRoot(xcb_connection_t *connection, xcb_window_t root, std::uint8_t &damageEvent)
{
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(connection, &xcb_damage_id);
    if (!extension || !extension->present)
        return false;
    damageEvent = extension->first_event + XCB_DAMAGE_NOTIFY;
    Reply<xcb_damage_query_version_reply_t> version(xcb_damage_query_version_reply(
        connection, xcb_damage_query_version(connection, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION),
        nullptr));
    if (!version)
        return false;
    const xcb_damage_damage_t damage = xcb_generate_id(connection);
    xcb_damage_create(connection, damage, root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    Reply<xcb_get_input_focus_reply_t> sync(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    return sync != nullptr;
}

double CpuMilliseconds(pid_t pid)
{
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    double nanoseconds = 0;
    for (const auto &task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        double running = 0;
        if (schedstat >> running)
            nanoseconds += running;
    }
    return nanoseconds / 1e6;
}

pid_t Start(char **command)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // The program's output goes elsewhere: whoever reads this tool's
        // line must not wait for the program to end.
        const int nowhere = open("/dev/null", O_WRONLY);
        dup2(nowhere, STDOUT_FILENO);
        dup2(nowhere, STDERR_FILENO);
        execvp(command[0], command);
        std::perror(command[0]);
        _exit(127);
    }
    return pid;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: first_paint MIN_AREA COMMAND [ARGS...]\n");
        return 2;
    }
    const long minArea = std::atol(argv[1]);
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "first_paint: no X display\n");
        return 2;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    std::uint8_t damageEvent = 0;
    if (!WatchRoot(connection, root, damageEvent)) {
        std::fprintf(stderr, "first_paint: the display has no DAMAGE extension\n");
        return 2;
    }
    // Damage from before the start is not the program's.
    while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(connection)}) {
    }

    const Clock::time_point started = Clock::now();
    const pid_t pid = Start(argv + 2);
    if (pid < 0)
        return 2;
    const Clock::time_point deadline = started + std::chrono::seconds(30);
    pollfd watched{xcb_get_file_descriptor(connection), POLLIN, 0};
    while (Clock::now() < deadline) {
        while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(connection)}) {
            if ((event->response_type & 0x7f) != damageEvent)
                continue;
            const auto *damage = reinterpret_cast<const xcb_damage_notify_event_t *>(event.get());
            const xcb_rectangle_t &area = damage->area;
            if (long(area.width) * area.height < minArea)
                continue;
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
            std::printf("pid=%d first_paint_ms=%.1f cpu_ms=%.1f area=%dx%d+%d+%d\n", int(pid), ms,
                        CpuMilliseconds(pid), area.width, area.height, area.x, area.y);
            return 0;
        }
        if (xcb_connection_has_error(connection))
            break;
        poll(&watched, 1, 100);
    }
    std::printf("pid=%d first_paint_ms=none\n", int(pid));
    return 1;
}
