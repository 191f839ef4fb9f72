/*
 * Checks the clearing away of temporaries that an interrupted write left beside a data file. Names
 * carry the writer's process number, so the suite first collects real processes, dead and alive,
 * and each case builds its file name from them. RemoveLeftTemporaries may delete a plain file with
 * exactly the right naming whose writer no longer runs, must report the path, and must leave the
 * data file as it was.
 */
#include "platform/ReplaceFile.h"
#include "tests/unit/xml_test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Processes a left file may name: one that is gone, a live run of this
// program (a child: the same program name), this run, and another program.
struct Writers {
    pid_t gone;
    pid_t liveRun;
    pid_t self;
    pid_t otherProgram;
};

// The wait matters: until it is reaped, an ended child still holds its number and would look
// present. _exit leaves without running the exit handlers inherited from the test program.
pid_t GonePid()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// Forked without exec, so it keeps this program's name. It sleeps until the suite's teardown kills
// it.
pid_t SleepingChild()
{
    const pid_t child = fork();
    if (child == 0) {
        pause();
        _exit(0);
    }
    return child;
}

enum class Kind { File, FileWrittenAnHourAgo, Folder, Link };

struct LeftFileCase {
    const char *name;
    // A function, because the cases are built before SetUpTestSuite has found the process numbers.
    std::function<std::string(const Writers &)> fileName;
    Kind kind;
    bool removed;
};

void PrintTo(const LeftFileCase &row, std::ostream *out)
{
    *out << row.name;
}

// For process 1 and number 7 this gives "History.dat.tmp-1-7".
std::string Temporary(const std::string &of, pid_t pid, int number)
{
    return of + ".tmp-" + std::to_string(pid) + "-" + std::to_string(number);
}

class LeftTemporaries : public ::testing::TestWithParam<LeftFileCase> {
protected:
    // Process 1 is alive but is not this program, so a file with its number cannot belong to a
    // running writer.
    static void SetUpTestSuite() { s_writers = {GonePid(), SleepingChild(), getpid(), 1}; }
    static void TearDownTestSuite()
    {
        kill(s_writers.liveRun, SIGKILL);
        // Reaps the killed child so that it does not linger as a zombie.
        waitpid(s_writers.liveRun, nullptr, 0);
    }

    void Make(const std::string &path, Kind kind) const
    {
        switch (kind) {
        case Kind::File:
            WriteBytes(path, "half a history file");
            break;
        case Kind::FileWrittenAnHourAgo: {
            WriteBytes(path, "half a history file");
            // An hour back lies before this run began, so a file with this run's own number must
            // come from an earlier process that had it.
            const timespec anHourAgo {time(nullptr) - 3600, 0};
            const timespec times[2] = {anHourAgo, anHourAgo};
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
            break;
        }
        case Kind::Folder:
            fs::create_directory(path);
            break;
        case Kind::Link:
            // The link points at the history itself, so following it would touch the very file
            // that has to survive.
            fs::create_symlink(history, path);
            break;
        }
    }

    static Writers s_writers;
    TempFolder folder;
    std::string history = folder.file("History.dat");
};

Writers LeftTemporaries::s_writers;

TEST_P(LeftTemporaries, OnlyTheOwnNamingOfADeadWriterGoes)
{
    WriteBytes(history, "the history");
    const std::string left = folder.file(GetParam().fileName(s_writers));
    Make(left, GetParam().kind);
    const std::vector<std::string> removed = RemoveLeftTemporaries(history);
    // symlink_status looks at the link and not at its target, so a removed link would show even
    // while the history exists.
    EXPECT_EQ(fs::exists(fs::symlink_status(left)), !GetParam().removed);
    EXPECT_EQ(removed, GetParam().removed ? std::vector<std::string> {left} : std::vector<std::string> {});
    EXPECT_EQ(ReadBytes(history), "the history");
}

// The first three are leftovers: a dead writer, a number now used by another program, and this
// run's number on an old file. The others stay because the writer lives, the name differs in some
// part, or the entry is no plain file.
INSTANTIATE_TEST_SUITE_P(
    Names, LeftTemporaries,
    ::testing::Values(
        LeftFileCase {"OfAProcessThatIsGone", [](const Writers &w) { return Temporary("History.dat", w.gone, 0); },
                      Kind::File, true},
        LeftFileCase {"OfAnotherProgram", [](const Writers &w) { return Temporary("History.dat", w.otherProgram, 7); },
                      Kind::File, true},
        LeftFileCase {"OfAnEarlierProcessWithThisNumber",
                      [](const Writers &w) { return Temporary("History.dat", w.self, 0); }, Kind::FileWrittenAnHourAgo,
                      true},
        LeftFileCase {"OfThisRun", [](const Writers &w) { return Temporary("History.dat", w.self, 3); }, Kind::File,
                      false},
        LeftFileCase {"OfAnotherLiveRun", [](const Writers &w) { return Temporary("History.dat", w.liveRun, 0); },
                      Kind::File, false},
        LeftFileCase {"OfAnotherFile", [](const Writers &w) { return Temporary("Friend.dat", w.gone, 0); },
                      Kind::File, false},
        LeftFileCase {"OfALongerName", [](const Writers &w) { return Temporary("History.dat.journal", w.gone, 0); },
                      Kind::File, false},
        LeftFileCase {"WithoutANumber",
                      [](const Writers &w) { return "History.dat.tmp-" + std::to_string(w.gone); }, Kind::File, false},
        LeftFileCase {"WithLettersForThePid", [](const Writers &) { return std::string("History.dat.tmp-abc-0"); },
                      Kind::File, false},
        LeftFileCase {"WithSomethingAfter",
                      [](const Writers &w) { return Temporary("History.dat", w.gone, 0) + ".bak"; }, Kind::File, false},
        LeftFileCase {"KeptAsideAsDamaged", [](const Writers &) { return std::string("History.dat.bad-20240517-090507"); },
                      Kind::File, false},
        LeftFileCase {"AFolder", [](const Writers &w) { return Temporary("History.dat", w.gone, 0); }, Kind::Folder,
                      false},
        LeftFileCase {"ALink", [](const Writers &w) { return Temporary("History.dat", w.gone, 0); }, Kind::Link,
                      false}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(LeftTemporariesOfARelativeName, AreLookedForInTheCurrentFolder)
{
    TempFolder folder;
    const fs::path before = fs::current_path();
    // A bare file name has no folder part, so the search depends on the current folder.
    fs::current_path(folder.path());
    const std::string left = Temporary("Friend.dat", GonePid(), 1);
    WriteBytes(left, "<Friend");
    const std::vector<std::string> removed = RemoveLeftTemporaries("Friend.dat");
    // Set back before the checks, since the current folder belongs to the whole process and later
    // tests share it.
    fs::current_path(before);
    EXPECT_EQ(removed.size(), 1u);
    EXPECT_FALSE(fs::exists(folder.file(left)));
}

} // namespace
