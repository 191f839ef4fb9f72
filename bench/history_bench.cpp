// Storing the pending log into History.dat files of 1, 10 and 50 MB, written
// by this program or by another one, beside
// an xmllint round trip (parse, write as gb2312) of the same file; the memory
// a flood's pending log of 32 MB takes beside itself while it is stored;
// opening the viewer on a day of 10,000 lines; the viewer's search through a
// file of 50 MB beside grep -c on the same file, and through a busy office's
// history of 50 MB for a common word and a rare one, as the user sees it;
// and the viewer on a day of 500,000 lines, alone and opened from the main
// window with lines waiting.

#include "controls/MsgDlg.h"
#include "history/Form_History.h"
#include "history/HistoryDesk.h"
#include "history/StoredHistory.h"
#include "history/Unit_History.h"
#include "messaging/Transcript.h"
#include "util/Gb18030.h"

#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <malloc.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string FileName = "History.dat";
const std::string Template = "History.template";
const QDate Today(2024, 5, 17);

class BenchView final : public HistoryView {
public:
    std::chrono::year_month_day Today() const override { return std::chrono::year {2024} / 5 / 17; }
    void ShowNotice(const std::string &) override {}
    void ShowError(const std::string &) override { std::abort(); }
};

// lines transcript lines as the pending log holds them: stamp, then text.
std::string DayText(int lines, int seed)
{
    std::string text;
    for (int i = 0; i < lines; ++i) {
        text += "(09:05:07)\r\n";
        text += "PC" + std::to_string((seed + i) % 7) + "对大家说：今天下午三点开会, room " + std::to_string(i)
            + ", bring the slides!　\r\n";
    }
    return text;
}

// The stored form of a day: CR as a reference, as the program writes it.
std::string Stored(const std::string &text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        if (c == '\r')
            out += "&#13;";
        else
            out += c;
    }
    return out;
}

// How the file came to be: written by this program, or by another one with
// a declaration of its own, which only the document path handles.
enum class Writer { Own, Other };

// A history file of about megabytes MB: days of 1,000 lines each, the last
// one today's with todayLines lines.
void WriteHistoryFile(const std::string &fileName, double megabytes, int todayLines = 1000,
                      Writer writer = Writer::Own, const std::string &oldestLine = {})
{
    const auto size = static_cast<std::size_t>(megabytes * 1024 * 1024);
    const std::string day = Utf8ToGb18030(Stored(DayText(1000, 0)));
    const std::string todayKey = DayKey(std::chrono::year {Today.year()} / Today.month() / Today.day());
    const std::string today = "  <" + todayKey + ">" + Utf8ToGb18030(Stored(DayText(todayLines, 3))) + "</"
        + todayKey + ">\n</MireloChatHistory>\n";
    std::string bytes = writer == Writer::Own ? R"(<?xml version="1.0" encoding="gb2312" standalone="yes"?>)"
                                              : R"(<?xml version="1.0" encoding="gb2312"?>)";
    bytes += "\n<MireloChatHistory>\n";
    for (QDate date = Today.addYears(-5); bytes.size() + today.size() < size; date = date.addDays(1)) {
        const std::string key = DayKey(std::chrono::year {date.year()} / date.month() / date.day());
        const std::string first = date == Today.addYears(-5) ? Utf8ToGb18030(Stored(oldestLine)) : std::string();
        bytes += "  <" + key + ">" + first + day + "</" + key + ">\n";
    }
    std::ofstream(fileName, std::ios::binary) << bytes + today;
}

double Seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// The best of three xmllint round trips of the file: parse, write as gb2312.
double XmllintSeconds(const std::string &fileName)
{
    const std::string command = "xmllint --encode gb2312 " + fileName + " > xmllint-out.xml";
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        const auto start = Clock::now();
        if (std::system(command.c_str()) != 0)
            return 0;
        best = std::min(best, Seconds(Clock::now() - start));
    }
    fs::remove("xmllint-out.xml");
    return best;
}

// One store of 100 new lines into today's record of a file of the given size
// (MB), written by this program (1) or by another one (0).
void BM_StoreDay(benchmark::State &state)
{
    const double megabytes = static_cast<double>(state.range(0));
    WriteHistoryFile(Template, megabytes, 1000, state.range(1) == 1 ? Writer::Own : Writer::Other);
    const std::string block = DayText(100, 5);
    BenchView view;
    THistoryFile history(view, FileName);
    for (auto _ : state) {
        fs::copy_file(Template, FileName, fs::copy_options::overwrite_existing);
        const auto start = Clock::now();
        if (!history.AppendDayRecord(block))
            state.SkipWithError("the store failed");
        state.SetIterationTime(Seconds(Clock::now() - start));
    }
    const double xmllint = XmllintSeconds(Template);
    state.counters["file_MB"] = static_cast<double>(fs::file_size(Template)) / (1024 * 1024);
    state.counters["xmllint_ms"] = xmllint * 1000;
    fs::remove(Template);
    fs::remove(FileName);
    // For the reporter below, which puts the ratio in its place.
    state.counters["xmllint_s"] = xmllint;
}
BENCHMARK(BM_StoreDay)
    ->ArgsProduct({{1, 10, 50}, {1, 0}})
    ->ArgNames({"MB", "own"})
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A figure of /proc/self/status, in MiB.
double StatusMiB(const std::string &field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field + ":"))
            return std::stod(line.substr(field.size() + 1)) / 1024;
    }
    return 0;
}

// The resident memory now, in MiB, from which the peak is measured again.
double ResidentBefore()
{
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    return StatusMiB("VmRSS");
}

// Notes into longest the longest time in ms the event loop went without
// running a timer of 5 ms, from now until it goes.
class LoopWatch {
public:
    explicit LoopWatch(double &longest)
        : m_longest(longest)
    {
        QObject::connect(&m_tick, &QTimer::timeout, [this] { Note(); });
        m_since.start();
        m_tick.start(5);
    }
    ~LoopWatch() { Note(); }
    LoopWatch(const LoopWatch &) = delete;
    LoopWatch &operator=(const LoopWatch &) = delete;

private:
    void Note() { m_longest = std::max(m_longest, static_cast<double>(m_since.restart())); }

    double &m_longest;
    QElapsedTimer m_since;
    QTimer m_tick;
};

// Storing a pending log of about 32 MB, as a flood leaves it, into a file of
// 10 MB: the peak of resident memory beside what the program held before,
// the log included; whole: the log's text taken at once first (1) or handed
// over in pieces (0).
void BM_StoreFloodMemory(benchmark::State &state)
{
    WriteHistoryFile(Template, 10);
    TPendingLog log;
    for (int i = 0; log.Snapshot().Bytes() < (32u << 20); ++i)
        log.Add("PC" + std::to_string(i % 7) + "对大家说：flood-" + std::to_string(i) + "-end................　",
                "09:05:07");
    BenchView view;
    THistoryFile history(view, FileName);
    double peak = 0;
    for (auto _ : state) {
        fs::copy_file(Template, FileName, fs::copy_options::overwrite_existing);
        std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from here
        const double before = StatusMiB("VmRSS");
        const bool stored = state.range(0) == 1 ? history.AppendDayRecord(log.Text())
                                                : history.AppendDayRecord(log.Snapshot());
        if (!stored)
            state.SkipWithError("the store failed");
        peak = std::max(peak, StatusMiB("VmHWM") - before);
    }
    state.counters["log_MB"] = static_cast<double>(log.Snapshot().Bytes()) / (1024 * 1024);
    state.counters["extra_MiB"] = peak;
}
BENCHMARK(BM_StoreFloodMemory)->Arg(0)->Arg(1)->ArgName("whole")->Unit(benchmark::kMillisecond)->Iterations(3);

// Opening the viewer on a day of 10,000 lines: reading the day from the file
// and showing it.
void BM_OpenViewer(benchmark::State &state)
{
    WriteHistoryFile(FileName, 2, 10'000);
    BenchView view;
    THistoryFile history(view, FileName);
    TForm_History viewer([&history](const std::string &key) { return DayReading {history.ReadDayRecord(key), {}}; },
                         {}, nullptr);
    for (auto _ : state) {
        viewer.SetDate(Today);
        viewer.show();
        QApplication::processEvents();
        state.PauseTiming();
        viewer.hide();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    fs::remove(FileName);
}
BENCHMARK(BM_OpenViewer)->Unit(benchmark::kMillisecond)->Iterations(5);

// The best of three runs of command, in seconds.
double CommandSeconds(const std::string &command)
{
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        const auto start = Clock::now();
        if (std::system(command.c_str()) < 0)
            return 0;
        best = std::min(best, Seconds(Clock::now() - start));
    }
    return best;
}

// The viewer's search through a file of 50 MB for a line of its oldest day:
// Chinese (0) or Latin letters in other case (1); beside it grep -c for the
// same bytes (-i for the letters), the floor.
void BM_Search(benchmark::State &state)
{
    const bool latin = state.range(0) == 1;
    WriteHistoryFile(FileName, 50, 1000, Writer::Own, "(08:00:00)\r\nPC9对大家说：季度报告 Quarterly Report 放在共享盘　\r\n");
    const std::string text = latin ? "quarterly report" : "季度报告";
    std::ofstream("pattern.txt", std::ios::binary) << (latin ? text : Utf8ToGb18030(text)) << "\n";
    std::size_t found = 0;
    double peak = 0;
    for (auto _ : state) {
        std::ofstream("/proc/self/clear_refs") << "5";
        const double before = StatusMiB("VmRSS");
        const auto start = Clock::now();
        const SearchResult result = SearchHistory(FileName, text);
        state.SetIterationTime(Seconds(Clock::now() - start));
        peak = std::max(peak, StatusMiB("VmHWM") - before);
        found = 0;
        for (const FoundDay &day : result.days)
            found += day.entries.size();
    }
    const double grep = CommandSeconds(std::string("LC_ALL=C grep -c -F ") + (latin ? "-i " : "") + "-f pattern.txt "
                                       + FileName + " > /dev/null");
    const double megabytes = static_cast<double>(fs::file_size(FileName)) / (1024 * 1024);
    state.counters["file_MB"] = megabytes;
    state.counters["found"] = static_cast<double>(found);
    state.counters["grep_ms"] = grep * 1000;
    state.counters["extra_MiB"] = peak;
    state.counters["extra_per_file"] = peak / megabytes;
    fs::remove(FileName);
    fs::remove("pattern.txt");
}
BENCHMARK(BM_Search)->Arg(0)->Arg(1)->ArgName("latin")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A history of a busy office: 348 days of 2,000 messages, about 50 MB, in
// which a common word comes in one message of a hundred (about 7,000 in all)
// and a rare one in a single message of the oldest day.
const std::string CommonWord = "服务器";
const std::string RareWord = "季度报告";

void WriteBusyHistory(const std::string &fileName, Writer writer = Writer::Own)
{
    static const char *const Says[] = {"今天下午三点开会，请准时参加", "午饭一起去食堂吗？", "文件已经发到共享盘了",
                                       "收到，马上处理", "明天的发布推迟到下周一", "谁有投影仪的遥控器？",
                                       "bring the slides, please", "好的，没问题"};
    std::string bytes = writer == Writer::Own ? R"(<?xml version="1.0" encoding="gb2312" standalone="yes"?>)"
                                              : R"(<?xml version="1.0" encoding="gb2312"?>)";
    bytes += "\n<MireloChatHistory>\n";
    int message = 0;
    for (QDate date = Today.addDays(-347); date <= Today; date = date.addDays(1)) {
        std::vector<std::string> lines;
        for (int i = 0; i < 2000; ++i, ++message) {
            const std::string said = message % 100 == 7 ? "测试" + CommonWord + "又重启了，大家稍等"
                                     : message == 5 ? RareWord + "放在共享盘了"
                                                    : std::string(Says[message % 8]);
            lines.push_back("(" + std::to_string(10 + i % 9) + ":0" + std::to_string(i % 10) + ":00)&#13;\nPC"
                            + std::to_string(message % 23) + "对大家说：" + said + " #" + std::to_string(message)
                            + "　&#13;\n");
        }
        std::string day;
        for (auto line = lines.rbegin(); line != lines.rend(); ++line)
            day += *line;
        const std::string key = DayKey(std::chrono::year {date.year()} / date.month() / date.day());
        bytes += "  <" + key + ">" + Utf8ToGb18030(day) + "</" + key + ">\n";
    }
    bytes += "</MireloChatHistory>\n";
    std::ofstream(fileName, std::ios::binary) << bytes;
}

// The search as the user runs it in the viewer, for a common word (0) or a
// rare one (1) in the busy history, written by this program (1) or by
// another one (0): the time from Enter until the results show, the longest
// the window's event loop waited meanwhile, and the resident memory added at
// the peak, beside the file's size.
void BM_SearchInViewer(benchmark::State &state)
{
    const bool rare = state.range(0) == 1;
    WriteBusyHistory(FileName, state.range(1) == 1 ? Writer::Own : Writer::Other);
    const double megabytes = static_cast<double>(fs::file_size(FileName)) / (1024 * 1024);
    MsgDlg::SetScriptedAnswerer([](const MsgDlg::BoxRequest &) { return IDOK; });
    TForm_History viewer([](const std::string &key) { return ReadDayBeside(FileName, key); },
                         [](const std::string &text) { return SearchHistory(FileName, text); }, nullptr);
    auto *text = viewer.findChild<QPlainTextEdit *>(QStringLiteral("Chat_Content"));
    auto *find = viewer.findChild<QLineEdit *>(QStringLiteral("Edit_Find"));
    viewer.SetDate(Today);
    viewer.show();
    QApplication::processEvents();
    double longestWait = 0;
    double peak = 0;
    for (auto _ : state) {
        text->clear();
        const double before = ResidentBefore();
        find->setText(QString::fromStdString(rare ? RareWord : CommonWord));
        const auto start = Clock::now();
        {
            const LoopWatch watch(longestWait);
            QMetaObject::invokeMethod(find, "returnPressed");
            while (!text->toPlainText().contains(QString::fromStdString(rare ? RareWord : CommonWord))
                   && Clock::now() - start < std::chrono::seconds(20))
                QApplication::processEvents(QEventLoop::AllEvents, 5);
            state.SetIterationTime(Seconds(Clock::now() - start));
        }
        peak = std::max(peak, StatusMiB("VmHWM") - before);
    }
    std::size_t found = 0;
    for (const FoundDay &day : SearchHistory(FileName, rare ? RareWord : CommonWord).days)
        found += day.entries.size();
    state.counters["file_MB"] = megabytes;
    state.counters["found"] = static_cast<double>(found);
    state.counters["longest_wait_ms"] = longestWait;
    state.counters["peak_added_MiB"] = peak;
    state.counters["peak_per_file"] = peak / megabytes;
    MsgDlg::SetScriptedAnswerer({});
    fs::remove(FileName);
}
BENCHMARK(BM_SearchInViewer)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->ArgNames({"rare", "own"})
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

struct LargeDay {
    double megabytes;
    double lines;
};

// A file of about 40 MB whose last record, today's, holds 500,000 lines.
LargeDay WriteLargeDayFile()
{
    std::string day;
    for (int i = 0; i < 250'000; ++i) {
        day += "(09:05:07)&#13;\n";
        day += "PC" + std::to_string(i % 7) + "对大家说：flood-" + std::to_string(i)
            + " 今天下午三点在三楼会议室开会，请带上季度报告和投影用的笔记本电脑 bring the slides!　&#13;\n";
    }
    const std::string key = DayKey(std::chrono::year {Today.year()} / Today.month() / Today.day());
    WriteHistoryFile(Template, 8);
    std::string bytes;
    {
        std::ifstream in(Template, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::size_t tail = bytes.rfind("  <" + key + ">");
    bytes.resize(tail);
    const std::string stored = Utf8ToGb18030(day);
    bytes += "  <" + key + ">" + stored + "</" + key + ">\n</MireloChatHistory>\n";
    std::ofstream(FileName, std::ios::binary) << bytes;
    fs::remove(Template);
    return {static_cast<double>(stored.size()) / (1024 * 1024),
            static_cast<double>(std::count(day.begin(), day.end(), '\n'))};
}

// The viewer on a day of 500,000 lines (a flood's or a busy year-end day's)
// in a file of about 40 MB: the time until its newest lines show, until the
// rest (read beside the window) has come and 40,000 lines are scrolled in,
// the longest the window's event loop waited meanwhile, and the resident
// memory the viewer added once the newest lines show, once the rest has
// come, and at its peak.
void BM_OpenLargeDay(benchmark::State &state)
{
    const LargeDay large = WriteLargeDayFile();
    double shown = 0;
    double whole = 0;
    double added = 0;
    double peak = 0;
    double longestWait = 0;
    for (auto _ : state) {
        // As the main window reads it: wholly beside the window.
        TForm_History viewer([](const std::string &dayKey) {
            return DayReading {{}, [dayKey] { return ReadDayBeside(FileName, dayKey); }};
        }, {}, nullptr);
        auto *text = viewer.findChild<QPlainTextEdit *>(QStringLiteral("Chat_Content"));
        viewer.SetDate(Today);
        const double before = ResidentBefore();
        const auto start = Clock::now();
        {
            const LoopWatch watch(longestWait);
            viewer.show();
            while (text->document()->blockCount() < 1000)
                QApplication::processEvents(QEventLoop::AllEvents, 5);
            state.SetIterationTime(Seconds(Clock::now() - start));
            shown = StatusMiB("VmRSS") - before;
            // Scrolled down until lines past the part read at once show: the
            // rest, read beside, has come.
            QScrollBar *scroll = text->verticalScrollBar();
            while (text->document()->blockCount() < 40000 && Clock::now() - start < std::chrono::seconds(10)) {
                scroll->setValue(scroll->maximum());
                QApplication::processEvents(QEventLoop::AllEvents, 5);
            }
            whole = Seconds(Clock::now() - start);
        }
        added = StatusMiB("VmRSS") - before;
        peak = StatusMiB("VmHWM") - before;
        viewer.hide();
    }
    state.counters["day_MB"] = large.megabytes;
    state.counters["day_lines"] = large.lines;
    state.counters["longest_wait_ms"] = longestWait;
    state.counters["rest_ms"] = whole * 1000;
    state.counters["shown_MiB"] = shown;
    state.counters["added_MiB"] = added;
    state.counters["peak_MiB"] = peak;
    fs::remove(FileName);
}
BENCHMARK(BM_OpenLargeDay)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The same day opened as the user opens it, from the main window's menu,
// with lines waiting in the pending log: the store at opening (a copy of the
// 40 MB file), then the day read beside the window. The time until its
// newest lines show, until 40,000 lines are scrolled in, and the longest the
// window's event loop waited from the click on.
void BM_OpenLargeDayFromTheWindow(benchmark::State &state)
{
    const LargeDay large = WriteLargeDayFile();
    MsgDlg::SetScriptedAnswerer([](const MsgDlg::BoxRequest &) { return IDOK; });
    QWidget window;
    double shown = 0;
    double whole = 0;
    double longestWait = 0;
    for (auto _ : state) {
        TPendingLog log;
        for (int i = 0; i < 10; ++i)
            log.Add("PC1对大家说：waiting-" + std::to_string(i), "09:05:08");
        HistoryDesk desk(log, [] { return Today; }, &window);
        const auto start = Clock::now();
        bool newestShown = false;
        QTimer drive;
        QObject::connect(&drive, &QTimer::timeout, [&] {
            auto *viewer = window.findChild<TForm_History *>();
            auto *text = viewer ? viewer->findChild<QPlainTextEdit *>(QStringLiteral("Chat_Content")) : nullptr;
            if (!text || !viewer->isVisible())
                return;
            if (!newestShown && text->document()->blockCount() >= 1000) {
                newestShown = true;
                shown = Seconds(Clock::now() - start);
            }
            if (newestShown)
                text->verticalScrollBar()->setValue(text->verticalScrollBar()->maximum());
            if (text->document()->blockCount() >= 40000 || Clock::now() - start > std::chrono::seconds(20)) {
                whole = Seconds(Clock::now() - start);
                viewer->reject();
            }
        });
        drive.start(5);
        {
            const LoopWatch watch(longestWait);
            desk.N_HistroyClick();
        }
        state.SetIterationTime(shown);
    }
    state.counters["day_MB"] = large.megabytes;
    state.counters["day_lines"] = large.lines;
    state.counters["longest_wait_ms"] = longestWait;
    state.counters["rest_ms"] = whole * 1000;
    MsgDlg::SetScriptedAnswerer({});
    for (const std::string &name : {FileName, FileName + ".journal", FileName + ".journal.storing"})
        fs::remove(name);
}
BENCHMARK(BM_OpenLargeDayFromTheWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Adds the ratio of the store's time to xmllint's.
class RatioReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        std::vector<Run> adjusted = runs;
        for (Run &run : adjusted) {
            const auto xmllint = run.counters.find("xmllint_s");
            if (xmllint == run.counters.end())
                continue;
            const double store = run.GetAdjustedRealTime() / 1000; // milliseconds to seconds
            if (xmllint->second.value > 0)
                run.counters["ratio"] = store / xmllint->second.value;
            run.counters.erase(xmllint);
        }
        ConsoleReporter::ReportRuns(adjusted);
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const fs::path folder = fs::temp_directory_path() / ("mirelo-history-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    fs::current_path(folder);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(folder);
    return 0;
}
