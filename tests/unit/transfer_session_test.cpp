// The data path over real TLS on the loopback (127.0.0.1, an ephemeral
// port): a sender and a receiver of our own, or one of them and a scripted
// peer that says what the test needs said.

#include "link/transfer/DataFrames.h"
#include "link/transfer/OfferBuilder.h"
#include "link/transfer/TransferThread.h"
#include "tests/unit/transfer_tls_support.h"
#include "tests/unit/xml_test_support.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>

#include <filesystem>
#include <random>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using End = TransferOutcome::End;

constexpr auto Idle = 10s;

// The same seed gives the same bytes on each run, and different seeds give different content.
// Tests rely on both: one seed stands for the file, another for bytes that are not the file's.
std::string RandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char &c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

// Made on first use and then shared by all tests of the process. Serve and Receive each pin the
// other side's fingerprint, so both must see the same identity. They may make the first call from
// two threads at once, which the initialization of a local static allows.
TestIdentity &SenderIdentity()
{
    static TestIdentity identity = MakeTestIdentity("发送方");
    return identity;
}

TestIdentity &ReceiverIdentity()
{
    static TestIdentity identity = MakeTestIdentity("接收方");
    return identity;
}

// One side of a connection whose frames the test writes and reads itself,
// on a blocking socket.
class ScriptedPeer {
public:
    // The sending side accepts and the receiving side connects, so accepting is true when the test
    // plays the sender. The socket number is kept for Hangup and is never closed here.
    ScriptedPeer(const TestIdentity &identity, int socket, bool accepting)
        : m_ssl(MakeTransferSession(identity.context.get(), socket, accepting)), m_socket(socket)
    {
    }

    // Blocks until the other side has done its part, so that side must be running on another
    // thread.
    bool Handshake() { return SSL_do_handshake(m_ssl.get()) == 1; }
    // Whether every byte went: the other side may have hung up already.
    bool Send(const std::string &bytes)
    {
        // Writing to a connection the other side has closed raises SIGPIPE, which by default ends
        // the process. With the signal held back for this write, the loss shows as a short or
        // failed SSL_write instead.
        const SigpipeBlocked blocked;
        return SSL_write(m_ssl.get(), bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
    }
    // Puts header and payload into one write and checks no limit, so a test can send more than the
    // offered file holds.
    bool SendData(const std::string &bytes)
    {
        std::string frame(FrameHeaderBytes, '\0');
        PutFrameHeader(frame.data(), FrameType::Data, static_cast<std::uint32_t>(bytes.size()));
        return Send(frame + bytes);
    }
    // The next frame; nothing once the connection ends.
    std::optional<std::pair<FrameType, std::string>> Next()
    {
        // A frame is read in two steps: the fixed-size header, then as many bytes as its length
        // says. A header that does not parse gives nothing, just like a lost connection, so
        // callers cannot tell the two apart.
        char header[FrameHeaderBytes];
        if (!ReadExact(header, sizeof header))
            return std::nullopt;
        const std::optional<FrameHeader> parsed = ParseFrameHeader(header);
        if (!parsed)
            return std::nullopt;
        std::string payload(parsed->length, '\0');
        // For a length of zero ReadExact returns true without reading, so a frame without payload
        // does not wait for more bytes.
        if (!ReadExact(payload.data(), payload.size()))
            return std::nullopt;
        return std::pair(parsed->type, payload);
    }
    // Reads frames until one of type comes; false when the connection ends first.
    bool ReadUntil(FrameType type)
    {
        // Frames of other types are dropped on the way, so a test that needs their content has to
        // call Next itself.
        while (const auto frame = Next()) {
            if (frame->first == type)
                return true;
        }
        return false;
    }
    SSL *ssl() const { return m_ssl.get(); }
    // Ends the connection at once, as a program that goes away.
    void Hangup() const { shutdown(m_socket, SHUT_RDWR); }

private:
    bool ReadExact(char *buffer, std::size_t size)
    {
        while (size > 0) {
            std::size_t got = 0;
            // A single read may return less than was asked for, since TLS hands data out record by
            // record; the loop goes on until size bytes are there.
            if (SSL_read_ex(m_ssl.get(), buffer, size, &got) != 1)
                return false;
            buffer += got;
            size -= got;
        }
        return true;
    }

    SslPtr m_ssl;
    int m_socket;
};

// Waits until holds() or a while has passed; whether it holds.
bool Eventually(const std::function<bool()> &holds)
{
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!holds() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    // The condition is asked once more for the result, so it should be one that stays true once it
    // holds. A condition that comes true at the very end of the 10 seconds still counts.
    return holds();
}

class TransferSession : public testing::Test {
protected:
    // Declared first because source and saved are built from it. GoogleTest makes a new fixture
    // object for each test, so folders and counters start fresh every time.
    TempFolder temp;
    const std::string source = temp.file("发送");
    const std::string saved = temp.file("收到");
    TransferCounters sentCounters;
    TransferCounters receivedCounters;

    // Only the source folder is made here. Tests that put a partial or a finished file in place
    // create the saved folder themselves; in the others it comes into being with the transfer.
    void SetUp() override { fs::create_directories(source); }

    std::string Source(const std::string &name) const { return source + "/" + name; }
    std::string Saved(const std::string &name) const { return saved + "/" + name; }

    OfferedFiles Offer(const std::vector<std::string> &names) const
    {
        std::vector<std::string> paths;
        // The offer is built from the paths in the order of names. Frames refer to entries by
        // index, so in an offer of plain files the first name is entry 0.
        for (const std::string &name : names)
            paths.push_back(Source(name));
        BuiltOffer built = BuildOffer(paths);
        EXPECT_EQ(built.refusal, "");
        return built.files;
    }

    // The offer as the receiver has it: through its bytes, then planned.
    static std::pair<FileOffer, SavePlan> Accept(const OfferedFiles &files, const std::string &folder)
    {
        // The offer goes through its encoded form, so the receiver works with what survives the
        // encoding and not with the sender's own object.
        const OfferParse parsed = ParseOffer(EncodeOffer(files.offer));
        EXPECT_EQ(parsed.error, OfferError::None);
        PlanResult planned = PlanSave(parsed.offer, folder);
        EXPECT_EQ(planned.refusal, PlanRefusal::None) << planned.line;
        return {parsed.offer, planned.plan};
    }

    static TransferOutcome Serve(int socket, const OfferLookup &lookup, const CancelSignal &cancel,
                                 TransferCounters &counters)
    {
        const SslPtr ssl = MakeTransferSession(SenderIdentity().context.get(), socket, true);
        TlsStream stream(ssl.get(), socket, cancel, Idle);
        // The pin is checked right after the handshake and before any frame is read or written. A
        // failure gives the line "handshake", which tells it apart from an interruption later on.
        if (stream.Handshake() != TlsStream::Status::Ok || !PeerIsPinned(ssl.get(), ReceiverIdentity().Fingerprint()))
            return {End::Interrupted, "handshake"};
        const TransferOutcome outcome = ServeOffer(stream, lookup, counters);
        // Without this the other side would go on waiting for frames after the outcome is known.
        // Scripted peers rely on it when they expect nothing more after a STOP.
        shutdown(socket, SHUT_RDWR); // as the connection's owner closes it
        return outcome;
    }

    static TransferOutcome Receive(int socket, const FileOffer &offer, const SavePlan &plan,
                                   const CancelSignal &cancel, TransferCounters &counters)
    {
        // Mirrors Serve with the roles swapped: this side connects, and it pins the sender's
        // fingerprint.
        const SslPtr ssl = MakeTransferSession(ReceiverIdentity().context.get(), socket, false);
        TlsStream stream(ssl.get(), socket, cancel, Idle);
        if (stream.Handshake() != TlsStream::Status::Ok || !PeerIsPinned(ssl.get(), SenderIdentity().Fingerprint()))
            return {End::Interrupted, "handshake"};
        const TransferOutcome outcome = ReceiveOffer(stream, offer, plan, counters);
        shutdown(socket, SHUT_RDWR);
        return outcome;
    }

    struct Ends {
        TransferOutcome sent;
        TransferOutcome received;
    };

    // Both sides of our own, the offer planned into the saved folder.
    Ends Transfer(const OfferedFiles &files)
    {
        const auto [offer, plan] = Accept(files, saved);
        return Transfer(files, offer, plan);
    }

    // Takes offer and plan from the caller, so that a test can put files in the saved folder
    // between planning and transfer, or name the partial itself.
    Ends Transfer(const OfferedFiles &files, const FileOffer &offer, const SavePlan &plan)
    {
        SocketPair pair;
        CancelSignal senderCancel;
        CancelSignal receiverCancel;
        Ends ends;
        // The lookup hands out a pointer to the caller's files, which live until the join below.
        // An unknown id gives a null pointer.
        const OfferLookup lookup = [&](const OfferId &id) { return id == files.offer.id ? &files : nullptr; };
        std::thread sender([&] { ends.sent = Serve(pair.sender, lookup, senderCancel, sentCounters); });
        // The receiver runs on the calling thread and the sender on its own, because each needs
        // the other to make progress. The join must come before ends is returned, since the
        // sender's thread writes ends.sent.
        ends.received = Receive(pair.receiver, offer, plan, receiverCancel, receivedCounters);
        sender.join();
        return ends;
    }

    // The receiver of our own on a thread; the test plays the sender.
    struct ScriptedSender {
        SocketPair pair{64 * 1024};
        ScriptedPeer peer;
        TransferOutcome received;
        std::unique_ptr<TransferThread> thread;
        std::atomic<bool> finished{false};

        ScriptedSender(const FileOffer &offer, const SavePlan &plan)
            : peer(SenderIdentity(), pair.sender, true)
        {
            // Started in the body, after all members exist, because the callbacks use pair,
            // received and finished. Offer and plan are copied into the callback, so the caller's
            // objects need not outlive the thread.
            thread = std::make_unique<TransferThread>(
                [&, offer, plan](const CancelSignal &cancel, TransferCounters &counters) {
                    return Receive(pair.receiver, offer, plan, cancel, counters);
                },
                [this](const TransferOutcome &outcome) {
                    // The outcome is written before the flag is set. Outcome reads it only after
                    // waiting for the flag, so it sees the finished value.
                    received = outcome;
                    finished = true;
                });
        }
        // Hangs up and waits for the receiver to end by itself.
        TransferOutcome Outcome()
        {
            // The hang-up comes first: a receiver still waiting for frames would not end by itself
            // until much later. Everything the test wants delivered must have been sent before
            // this call.
            peer.Hangup();
            EXPECT_TRUE(Eventually([this] { return finished.load(); }));
            thread.reset();
            return received;
        }
    };

    // The sender of our own on a thread; the test plays the receiver.
    struct ScriptedReceiver {
        SocketPair pair{64 * 1024};
        ScriptedPeer peer;
        CancelSignal cancel;
        TransferCounters counters;
        TransferOutcome sent;
        // Declared last because it starts in the initializer list: socket pair, peer, cancel
        // signal, counters and outcome must exist before Serve uses them.
        std::thread thread;

        explicit ScriptedReceiver(const OfferedFiles &files)
            : peer(ReceiverIdentity(), pair.receiver, false),
              thread([this, offered = &files] {
                  // The offered files are held by pointer, so they must outlive this object.
                  sent = Serve(
                      pair.sender,
                      [offered](const OfferId &id) { return id == offered->offer.id ? offered : nullptr; }, cancel,
                      counters);
              })
        {
        }
        TransferOutcome Outcome()
        {
            peer.Hangup();
            // After the join, sent and counters can be read without a race. The call is also
            // needed before the object goes away, since destroying a thread that was not joined
            // ends the program.
            thread.join();
            return sent;
        }
    };
};

TEST_F(TransferSession, FilesAndFoldersArriveExactlyWithTheirNames)
{
    fs::create_directories(Source("照片/2024 夏"));
    // Three full data frames' worth plus 7 bytes, so the end of the file does not fall on a frame
    // boundary.
    WriteBytes(Source("照片/2024 夏/海边.jpg"), RandomBytes(3 * MaxDataBytes + 7, 1));
    WriteBytes(Source("照片/空.txt"), "");
    fs::create_directories(Source("照片/空文件夹"));
    WriteBytes(Source("Заметки 😀.txt"), "Привет");
    const OfferedFiles files = Offer({"照片", "Заметки 😀.txt"});
    const Ends ends = Transfer(files);
    EXPECT_EQ(ends.received.end, End::Completed) << ends.received.line;
    EXPECT_EQ(ends.sent.end, End::Completed) << ends.sent.line;
    EXPECT_EQ(ReadBytes(Saved("照片/2024 夏/海边.jpg")), ReadBytes(Source("照片/2024 夏/海边.jpg")));
    EXPECT_EQ(ReadBytes(Saved("照片/空.txt")), "");
    EXPECT_TRUE(fs::is_directory(Saved("照片/空文件夹")));
    EXPECT_EQ(ReadBytes(Saved("Заметки 😀.txt")), "Привет");
    // Nothing was held before, so done and moved are equal, and both match the total the offer
    // declared. The three finished files are the picture, the empty text and the note; the empty
    // folder is not counted.
    EXPECT_EQ(receivedCounters.bytesDone, files.offer.declaredTotal);
    EXPECT_EQ(receivedCounters.bytesMoved, files.offer.declaredTotal);
    EXPECT_EQ(receivedCounters.filesDone, 3u);
    EXPECT_EQ(sentCounters.filesDone, 3u);
    for (const auto &entry : fs::recursive_directory_iterator(saved))
        EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();
}

// A link the user chose sends the file or folder it points to, under its own name.
TEST_F(TransferSession, ChosenLinksAreSentAsWhatTheyPointTo)
{
    WriteBytes(temp.file("elsewhere.txt"), "pointed to");
    fs::create_directories(temp.file("folder elsewhere"));
    WriteBytes(temp.file("folder elsewhere/inside.txt"), "inside");
    // Both targets lie outside the source folder, so their content can only arrive if the links
    // are followed. The saved copy must be a plain file and not a link.
    fs::create_symlink(temp.file("elsewhere.txt"), Source("link.txt"));
    fs::create_directory_symlink(temp.file("folder elsewhere"), Source("linked folder"));
    const Ends ends = Transfer(Offer({"link.txt", "linked folder"}));
    EXPECT_EQ(ends.received.end, End::Completed) << ends.received.line;
    EXPECT_EQ(ReadBytes(Saved("link.txt")), "pointed to");
    EXPECT_EQ(ReadBytes(Saved("linked folder/inside.txt")), "inside");
    EXPECT_FALSE(fs::is_symlink(Saved("link.txt")));
}

TEST_F(TransferSession, ZeroByteFileAloneArrives)
{
    // A file without content has no data to bring it into being, yet it has to appear under its
    // final name.
    WriteBytes(Source("empty"), "");
    const Ends ends = Transfer(Offer({"empty"}));
    EXPECT_EQ(ends.received.end, End::Completed) << ends.received.line;
    EXPECT_TRUE(fs::is_regular_file(Saved("empty")));
    EXPECT_EQ(fs::file_size(Saved("empty")), 0u);
}

struct ResumeCase {
    const char *name;
    std::size_t held;      // bytes of the partial before the transfer
    // When false, the partial is filled with random bytes from another seed, so it matches the
    // file neither at its start nor elsewhere by design.
    bool heldFits;         // whether those are the file's own first bytes
    std::uint64_t moved;   // bytes sent over the connection
};

void PrintTo(const ResumeCase &c, std::ostream *out)
{
    *out << c.name;
}

class Resume : public TransferSession, public testing::WithParamInterface<ResumeCase> {};

constexpr std::size_t ResumedSize = 2 * MaxDataBytes + 100;

// The receiver pulls from where its partial ends when those bytes are the
// file's, and starts anew when they are not; the file arrives exact either way.
TEST_P(Resume, PullsFromWhatThePartialHolds)
{
    const std::string bytes = RandomBytes(ResumedSize, 2);
    WriteBytes(Source("电影.mkv"), bytes);
    fs::create_directories(saved);
    const std::string held = GetParam().heldFits ? bytes.substr(0, std::min(GetParam().held, bytes.size()))
                                                  : RandomBytes(GetParam().held, 3);
    WriteBytes(Saved("电影.mkv.part"), held);
    const OfferedFiles files = Offer({"电影.mkv"});
    FileOffer offer = files.offer;
    // The plan is written by hand so that it names the partial just put in place.
    SavePlan plan{saved, {"电影.mkv"}, {"电影.mkv.part"}};
    const Ends ends = Transfer(files, offer, plan);
    ASSERT_EQ(ends.received.end, End::Completed) << ends.received.line;
    EXPECT_EQ(ReadBytes(Saved("电影.mkv")), bytes);
    EXPECT_FALSE(fs::exists(Saved("电影.mkv.part")));
    // Moved counts what crossed the connection, while done also includes the bytes already held
    // and must reach the full size in each case.
    EXPECT_EQ(receivedCounters.bytesMoved, GetParam().moved);
    EXPECT_EQ(receivedCounters.bytesDone, ResumedSize);
}

// The first row holds MaxDataBytes + 17 of 2 * MaxDataBytes + 100 bytes, which leaves MaxDataBytes
// + 83 to send. When the whole file is held, no data moves and the partial just has to become the
// file. Wrong bytes, or a partial one byte longer than the file, cost the full size again.
INSTANTIATE_TEST_SUITE_P(Cases, Resume,
                         testing::Values(ResumeCase{"half", MaxDataBytes + 17, true, ResumedSize - MaxDataBytes - 17},
                                         ResumeCase{"all_but_the_end", ResumedSize, true, 0},
                                         ResumeCase{"another_file_s_bytes", 1000, false, ResumedSize},
                                         ResumeCase{"longer_than_the_file", ResumedSize + 1, false, ResumedSize}),
                         [](const testing::TestParamInfo<ResumeCase> &row) { return std::string(row.param.name); });

namespace {

// A sparse file of size bytes holding marks at the given places.
void WriteSparse(const fs::path &path, std::uint64_t size, const std::vector<std::pair<std::uint64_t, std::string>> &marks)
{
    const UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(file.valid());
    // Sets the length without writing data, so on file systems with sparse files several GiB take
    // hardly any space. Places without a mark read as zeros.
    ASSERT_EQ(::ftruncate(file.get(), static_cast<off_t>(size)), 0);
    for (const auto &[at, bytes] : marks)
        ASSERT_EQ(::pwrite(file.get(), bytes.data(), bytes.size(), static_cast<off_t>(at)),
                  static_cast<ssize_t>(bytes.size()));
}

std::string ReadAt(const fs::path &path, std::uint64_t at, std::size_t count)
{
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string bytes(count, '\0');
    const ssize_t read = ::pread(file.get(), bytes.data(), count, static_cast<off_t>(at));
    // A failed or short read gives a shorter string, so a comparison with the expected mark fails
    // instead of passing on leftover zeros.
    bytes.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
    return bytes;
}

} // namespace

// Offsets and sizes past 4 GiB: a partial that ends beyond the boundary is
// resumed there, and the rest arrives in place.
TEST_F(TransferSession, FileOverFourGiBResumesPastTheBoundary)
{
    constexpr std::uint64_t FourGiB = std::uint64_t(1) << 32;
    constexpr std::uint64_t Size = FourGiB + 3 * MaxDataBytes + 7;
    // The partial ends 11 bytes past 4 GiB. An offset cut to 32 bits would turn into 11 and put
    // the rest near the start of the file.
    constexpr std::uint64_t Held = FourGiB + 11;
    // "across" has three bytes on each side of the boundary. The first two marks lie within the
    // partial, the third 100 bytes beyond its end, and the last fills the file's final four bytes,
    // so a piece put in the wrong place shows.
    const std::vector<std::pair<std::uint64_t, std::string>> marks{
        {0, "start"}, {FourGiB - 3, "across"}, {Held + 100, "after the partial"}, {Size - 4, "end!"}};
    WriteSparse(Source("大.bin"), Size, marks);
    fs::create_directories(saved);
    // The partial gets the marks that fall in its range; with zeros elsewhere it equals the first
    // bytes of the source and can be resumed.
    WriteSparse(Saved("大.bin.part"), Held, {marks[0], marks[1]});
    const OfferedFiles files = Offer({"大.bin"});
    ASSERT_EQ(files.offer.entries.at(0).size, Size);
    const Ends ends = Transfer(files, files.offer, SavePlan{saved, {"大.bin"}, {"大.bin.part"}});
    ASSERT_EQ(ends.received.end, End::Completed) << ends.received.line;
    EXPECT_EQ(fs::file_size(Saved("大.bin")), Size);
    for (const auto &[at, bytes] : marks)
        EXPECT_EQ(ReadAt(Saved("大.bin"), at, bytes.size()), bytes) << "at " << at;
    // Size less Held is 3 * MaxDataBytes - 4, the part that was not there yet.
    EXPECT_EQ(receivedCounters.bytesMoved, Size - Held);
    EXPECT_EQ(receivedCounters.bytesDone, Size);
}

// A connection lost part way keeps the partial; the next one goes on from it.
TEST_F(TransferSession, InterruptedTransferResumesWhereItStopped)
{
    const std::string bytes = RandomBytes(3 * MaxDataBytes, 4);
    WriteBytes(Source("a.iso"), bytes);
    const OfferedFiles files = Offer({"a.iso"});
    const auto [offer, plan] = Accept(files, saved);
    {
        // The block ends the first receiver before the second transfer opens the same partial.
        ScriptedSender sender(offer, plan);
        ASSERT_TRUE(sender.peer.Handshake());
        ASSERT_TRUE(sender.peer.ReadUntil(FrameType::Pull));
        // Announces entry 0 from offset 0. One full data frame of the three follows and no end
        // frame, so the receiver is left in the middle of the file.
        sender.peer.Send(EncodeFrame(FileFrame{0, 0}));
        sender.peer.SendData(bytes.substr(0, MaxDataBytes));
        shutdown(sender.pair.sender, SHUT_RDWR);
        const TransferOutcome outcome = sender.Outcome();
        EXPECT_EQ(outcome.end, End::Interrupted) << outcome.line;
    }
    EXPECT_EQ(ReadBytes(Saved("a.iso.part")), bytes.substr(0, MaxDataBytes));
    const Ends ends = Transfer(files, offer, plan);
    EXPECT_EQ(ends.received.end, End::Completed) << ends.received.line;
    // The first receiver counted into its own thread's counters, so receivedCounters shows the
    // second connection alone: two thirds of the file.
    EXPECT_EQ(receivedCounters.bytesMoved, 2 * MaxDataBytes);
    EXPECT_EQ(ReadBytes(Saved("a.iso")), bytes);
}

TEST_F(TransferSession, FilesSavedEarlierAreNotPulledAgain)
{
    WriteBytes(Source("a"), "first");
    WriteBytes(Source("b"), "second");
    const OfferedFiles files = Offer({"a", "b"});
    // The plan is made while the saved folder does not yet hold "a". The file put there afterwards
    // stands for one that an earlier connection had finished under this plan.
    const auto [offer, plan] = Accept(files, saved);
    fs::create_directories(saved);
    WriteBytes(Saved("a"), "first");
    const Ends ends = Transfer(files, offer, plan);
    EXPECT_EQ(ends.received.end, End::Completed) << ends.received.line;
    // Only "second" moves, 6 bytes. Done adds the 5 bytes of "first" and reaches 11, and the
    // sender counts one file because it was asked for one.
    EXPECT_EQ(receivedCounters.bytesMoved, 6u);
    EXPECT_EQ(receivedCounters.bytesDone, 11u);
    EXPECT_EQ(sentCounters.filesDone, 1u);
}

// Cancelled on the receiver's side part way: the sender hears of it and
// no partial is left.
TEST_F(TransferSession, ReceiverCancelsPartWay)
{
    WriteBytes(Source("big"), RandomBytes(2 * MaxDataBytes, 5));
    WriteBytes(Source("later"), "x");
    const OfferedFiles files = Offer({"big", "later"});
    const auto [offer, plan] = Accept(files, saved);
    ScriptedSender sender(offer, plan);
    ASSERT_TRUE(sender.peer.Handshake());
    ASSERT_TRUE(sender.peer.ReadUntil(FrameType::Pull));
    sender.peer.Send(EncodeFrame(FileFrame{0, 0}));
    // The content is not the real file's, which does not matter here, since no end frame with a
    // digest ever follows.
    sender.peer.SendData(std::string(1000, 'x'));
    // Waits until the bytes are counted, so the cancel falls in the middle of the file and there
    // is a partial to remove.
    ASSERT_TRUE(Eventually([&] { return sender.thread->Counters().bytesMoved >= 1000; }));
    EXPECT_TRUE(fs::exists(Saved("big.part")));
    sender.thread->Cancel();
    EXPECT_TRUE(sender.peer.ReadUntil(FrameType::Cancel));
    EXPECT_EQ(sender.Outcome().end, End::Cancelled);
    // Checked after Outcome, when the receiver's thread is gone and can no longer change the
    // folder.
    EXPECT_TRUE(fs::is_empty(saved));
}

// Cancelled on the sender's side: its CANCEL reaches the receiver even
// while data waits in front of it, and the receiver removes every partial,
// also those an earlier connection left.
TEST_F(TransferSession, SenderCancelsPartWay)
{
    WriteBytes(Source("big"), RandomBytes(8 * MaxDataBytes, 6));
    WriteBytes(Source("later"), "x");
    const OfferedFiles files = Offer({"big", "later"});
    const auto [offer, plan] = Accept(files, saved);
    fs::create_directories(saved);
    // An empty partial for the second file, which the transfer has not reached when the cancel
    // comes. It must go as well.
    WriteBytes(Saved("later.part"), "");
    SocketPair pair(64 * 1024);
    CancelSignal senderCancel;
    TransferOutcome sent;
    const OfferLookup lookup = [&](const OfferId &) { return &files; };
    std::thread sender([&] { sent = Serve(pair.sender, lookup, senderCancel, sentCounters); });
    TransferThread receiver(
        [&, offer = offer, plan = plan](const CancelSignal &cancel, TransferCounters &counters) {
            return Receive(pair.receiver, offer, plan, cancel, counters);
        },
        [](const TransferOutcome &outcome) { EXPECT_EQ(outcome.end, End::CancelledByPeer) << outcome.line; });
    // The cancel must not come before the data flows. Eight frames' worth of data leaves the
    // sender with work to do at this moment.
    ASSERT_TRUE(Eventually([&] { return receiver.Counters().bytesMoved > 0; }));
    senderCancel.Raise();
    sender.join();
    EXPECT_EQ(sent.end, End::Cancelled) << sent.line;
    // Polled, because the receiver removes the partials on its own thread, possibly after the
    // sender has ended.
    EXPECT_TRUE(Eventually([&] { return !fs::exists(Saved("big.part")) && !fs::exists(Saved("later.part")); }));
}

// Stopped for the program's end on the receiver's side: the sender hears
// STOP, not CANCEL, and the partial stays for the next start.
TEST_F(TransferSession, ReceiverStoppedKeepsItsPartial)
{
    WriteBytes(Source("big"), RandomBytes(2 * MaxDataBytes, 8));
    const OfferedFiles files = Offer({"big"});
    const auto [offer, plan] = Accept(files, saved);
    ScriptedSender sender(offer, plan);
    ASSERT_TRUE(sender.peer.Handshake());
    ASSERT_TRUE(sender.peer.ReadUntil(FrameType::Pull));
    sender.peer.Send(EncodeFrame(FileFrame{0, 0}));
    sender.peer.SendData(std::string(1000, 'x'));
    ASSERT_TRUE(Eventually([&] { return sender.thread->Counters().bytesMoved >= 1000; }));
    // Differs from the cancelled case in this call alone; the frame sent, the outcome and the fate
    // of the partial all follow from it.
    sender.thread->Stop();
    EXPECT_TRUE(sender.peer.ReadUntil(FrameType::Stop));
    EXPECT_EQ(sender.Outcome().end, End::Interrupted);
    EXPECT_TRUE(fs::exists(Saved("big.part")));
}

// Stopped for the program's end on the sender's side: the receiver keeps
// its partial and takes the transfer as interrupted, to pull again later.
TEST_F(TransferSession, SenderStoppedLeavesTheTransferToResume)
{
    WriteBytes(Source("big"), RandomBytes(8 * MaxDataBytes, 9));
    const OfferedFiles files = Offer({"big"});
    const auto [offer, plan] = Accept(files, saved);
    SocketPair pair(64 * 1024);
    CancelSignal senderCancel;
    TransferOutcome sent;
    const OfferLookup lookup = [&](const OfferId &) { return &files; };
    std::thread sender([&] { sent = Serve(pair.sender, lookup, senderCancel, sentCounters); });
    std::atomic<bool> interrupted{false};
    TransferThread receiver(
        [&, offer = offer, plan = plan](const CancelSignal &cancel, TransferCounters &counters) {
            return Receive(pair.receiver, offer, plan, cancel, counters);
        },
        [&](const TransferOutcome &outcome) { interrupted = outcome.end == End::Interrupted; });
    ASSERT_TRUE(Eventually([&] { return receiver.Counters().bytesMoved > 0; }));
    // RaiseToStop in place of Raise makes the sender end as interrupted instead of cancelled, and
    // leaves the receiver's partial where it is.
    senderCancel.RaiseToStop();
    sender.join();
    EXPECT_EQ(sent.end, End::Interrupted) << sent.line;
    EXPECT_TRUE(Eventually([&] { return interrupted.load(); }));
    EXPECT_TRUE(fs::exists(Saved("big.part")));
}

struct ChangeCase {
    const char *name;
    std::function<void(const std::string &file)> change;
};

void PrintTo(const ChangeCase &c, std::ostream *out)
{
    *out << c.name;
}

class ChangedWhileSent : public TransferSession, public testing::WithParamInterface<ChangeCase> {};

// A file written to, or cut short, while it is sent is not passed off as whole.
TEST_P(ChangedWhileSent, IsRefused)
{
    // Large enough that the change falls while the file is still being sent, after its first data
    // frame has arrived.
    WriteBytes(Source("log.txt"), RandomBytes(16 * MaxDataBytes, 7));
    const OfferedFiles files = Offer({"log.txt"});
    ScriptedReceiver receiver(files);
    ASSERT_TRUE(receiver.peer.Handshake());
    receiver.peer.Send(OpenFrame(files.offer.id));
    // Asks for entry 0 from offset 0, as a receiver without a partial would.
    receiver.peer.Send(EncodeFrame(PullFrame{0, 0, {}}));
    ASSERT_TRUE(receiver.peer.ReadUntil(FrameType::Data));
    GetParam().change(Source("log.txt"));
    std::optional<std::pair<FrameType, std::string>> frame;
    // Data frames already on their way are read and dropped. The first frame of another type has
    // to be the STOP, not an end frame that would declare the file whole.
    while ((frame = receiver.peer.Next()) && frame->first == FrameType::Data) {
    }
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->first, FrameType::Stop);
    // The STOP names the reason and the index of the entry concerned, here 0.
    EXPECT_EQ(ParseStop(frame->second), (StopFrame{StopReason::SourceChanged, 0}));
    const TransferOutcome sent = receiver.Outcome();
    EXPECT_EQ(sent.end, End::Failed);
    EXPECT_NE(sent.line.find("log.txt"), std::string::npos) << sent.line;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangedWhileSent,
    testing::Values(ChangeCase{"written_to", [](const std::string &file) {
                                   // The stream is a temporary, so it is flushed and closed at the
                                   // end of this statement and the line is in the file before the
                                   // test goes on.
                                   std::ofstream(file, std::ios::app) << "one more line\n";
                               }},
                    ChangeCase{"cut_short", [](const std::string &file) { fs::resize_file(file, 3 * MaxDataBytes); }}),
    [](const testing::TestParamInfo<ChangeCase> &row) { return std::string(row.param.name); });

// What the receiver is told by a sender whose file changed: nothing of it is kept.
TEST_F(TransferSession, SenderWhoseFileChangedLeavesNothing)
{
    WriteBytes(Source("a"), "abc");
    const OfferedFiles files = Offer({"a"});
    const auto [offer, plan] = Accept(files, saved);
    ScriptedSender sender(offer, plan);
    ASSERT_TRUE(sender.peer.Handshake());
    ASSERT_TRUE(sender.peer.ReadUntil(FrameType::Pull));
    sender.peer.Send(EncodeFrame(FileFrame{0, 0}));
    // Two of the three bytes arrive, so a partial exists when the STOP comes. Unlike after a lost
    // connection, it must not be kept for a resume.
    sender.peer.SendData("ab");
    sender.peer.Send(EncodeFrame(StopFrame{StopReason::SourceChanged, 0}));
    const TransferOutcome outcome = sender.Outcome();
    EXPECT_EQ(outcome.end, End::Failed);
    EXPECT_NE(outcome.line.find("修改"), std::string::npos) << outcome.line;
    EXPECT_TRUE(fs::is_empty(saved));
}

struct HostileSenderCase {
    const char *name;
    // Runs once the receiver has sent its pull and gets the true content of the file, to send it
    // whole, cut or altered.
    std::function<void(ScriptedPeer &, const std::string &bytes)> says;
    End end;
    const char *words;
};

void PrintTo(const HostileSenderCase &c, std::ostream *out)
{
    *out << c.name;
}

class HostileSender : public TransferSession, public testing::WithParamInterface<HostileSenderCase> {};

// Whatever a sender says, nothing wrong lands under the final name, and no
// more than the file's size is written.
TEST_P(HostileSender, LeavesNothingWrongInPlace)
{
    const std::string bytes = "0123456789";
    WriteBytes(Source("a.txt"), bytes);
    const OfferedFiles files = Offer({"a.txt"});
    const auto [offer, plan] = Accept(files, saved);
    ScriptedSender sender(offer, plan);
    ASSERT_TRUE(sender.peer.Handshake());
    ASSERT_TRUE(sender.peer.ReadUntil(FrameType::Pull));
    GetParam().says(sender.peer, bytes);
    const TransferOutcome outcome = sender.Outcome();
    EXPECT_EQ(outcome.end, GetParam().end) << outcome.line;
    EXPECT_NE(outcome.line.find(GetParam().words), std::string::npos) << outcome.line;
    EXPECT_FALSE(fs::exists(Saved("a.txt")));
    // An interrupted transfer may keep its partial, but it must never be longer than the 10 bytes
    // offered.
    EXPECT_LE(fs::exists(Saved("a.txt.part")) ? fs::file_size(Saved("a.txt.part")) : 0, bytes.size());
}

// Uses the same hasher as the transfer, so a case can send a digest that truly fits the bytes it
// names.
FileDigest DigestOf(const std::string &bytes)
{
    FileHasher hasher;
    hasher.Update(bytes.data(), bytes.size());
    return hasher.Digest();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileSender,
    testing::Values(
        HostileSenderCase{"wrong_checksum",
                          [](ScriptedPeer &peer, const std::string &bytes) {
                              peer.Send(EncodeFrame(FileFrame{0, 0}));
                              peer.SendData(bytes);
                              // The data has the right length, but the digest is that of the
                              // digits in reverse order, so the checksum alone gives the mismatch
                              // away.
                              peer.Send(EncodeFrame(EndFrame{0, DigestOf("9876543210")}));
                          },
                          End::Failed, "校验不符"},
        HostileSenderCase{"more_data_than_the_file",
                          [](ScriptedPeer &peer, const std::string &bytes) {
                              peer.Send(EncodeFrame(FileFrame{0, 0}));
                              // Fifteen bytes for a file of ten, in a single frame.
                              peer.SendData(bytes + "extra");
                          },
                          End::Interrupted, "有误"},
        HostileSenderCase{"end_before_the_data",
                          [](ScriptedPeer &peer, const std::string &bytes) {
                              peer.Send(EncodeFrame(FileFrame{0, 0}));
                              peer.SendData(bytes.substr(0, 4));
                              // The digest is right for the four bytes sent, so the end frame has
                              // to be refused for the missing length and not for its checksum.
                              peer.Send(EncodeFrame(EndFrame{0, DigestOf(bytes.substr(0, 4))}));
                          },
                          End::Interrupted, "有误"},
        HostileSenderCase{"another_entry",
                          [](ScriptedPeer &peer, const std::string &) { peer.Send(EncodeFrame(FileFrame{7, 0})); },
                          End::Interrupted, "有误"},
        HostileSenderCase{"offset_not_asked_for",
                          [](ScriptedPeer &peer, const std::string &) { peer.Send(EncodeFrame(FileFrame{0, 5})); },
                          End::Interrupted, "有误"},
        HostileSenderCase{"unknown_frame_type",
                          [](ScriptedPeer &peer, const std::string &) { peer.Send(std::string("\x0a\0\0\0\0", 5)); },
                          End::Interrupted, "有误"},
        HostileSenderCase{"wait_with_a_payload",
                          [](ScriptedPeer &peer, const std::string &) { peer.Send(std::string("\x09\0\0\0\x01x", 6)); },
                          End::Interrupted, "有误"},
        HostileSenderCase{"data_frame_too_large",
                          [](ScriptedPeer &peer, const std::string &) {
                              peer.Send(EncodeFrame(FileFrame{0, 0}));
                              // The header is a type byte and a four-byte length, highest byte
                              // first: 0x00100001 is 1,048,577. No payload follows, so the length
                              // itself must be refused. The explicit 5 is needed because the text
                              // contains zero bytes, at which a plain literal would end.
                              peer.Send(std::string("\x04\x00\x10\x00\x01", 5));
                          },
                          End::Interrupted, "有误"},
        HostileSenderCase{"cancel",
                          [](ScriptedPeer &peer, const std::string &bytes) {
                              peer.Send(EncodeFrame(FileFrame{0, 0}));
                              peer.SendData(bytes.substr(0, 3));
                              peer.Send(EmptyFrame(FrameType::Cancel));
                          },
                          End::CancelledByPeer, "取消"},
        HostileSenderCase{"offer_unknown",
                          [](ScriptedPeer &peer, const std::string &) {
                              peer.Send(EncodeFrame(StopFrame{StopReason::UnknownOffer, 0}));
                          },
                          End::Failed, "不再提供"}),
    [](const testing::TestParamInfo<HostileSenderCase> &row) { return std::string(row.param.name); });

struct HostileReceiverCase {
    const char *name;
    std::function<void(ScriptedPeer &, const OfferId &)> says;
};

void PrintTo(const HostileReceiverCase &c, std::ostream *out)
{
    *out << c.name;
}

class HostileReceiver : public TransferSession, public testing::WithParamInterface<HostileReceiverCase> {};

// A receiver gets nothing but the offered files' bytes: a pull it may not
// make ends the connection with STOP before any data.
TEST_P(HostileReceiver, GetsNoDataForAPullItMayNotMake)
{
    fs::create_directories(Source("夹"));
    // The folder is entry 0 and this file entry 1, with 6 bytes. The rows below build on these
    // numbers: entry 0 is no file, entry 2 does not exist, and offset 7 lies past the end.
    WriteBytes(Source("夹/a"), "secret");
    const OfferedFiles files = Offer({"夹"});
    ScriptedReceiver receiver(files);
    ASSERT_TRUE(receiver.peer.Handshake());
    GetParam().says(receiver.peer, files.offer.id);
    std::optional<std::pair<FrameType, std::string>> frame = receiver.peer.Next();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->first, FrameType::Stop);
    // After the STOP the connection has to end, so no data can follow it.
    EXPECT_FALSE(receiver.peer.Next());
    // Outcome joins the sender's thread, so the counter below is read when nothing changes it any
    // more.
    EXPECT_NE(receiver.Outcome().end, End::Completed);
    EXPECT_EQ(receiver.counters.bytesMoved, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileReceiver,
    testing::Values(
        HostileReceiverCase{"unknown_offer",
                            [](ScriptedPeer &peer, const OfferId &) { peer.Send(OpenFrame(NewOfferId())); }},
        HostileReceiverCase{"pull_before_open",
                            [](ScriptedPeer &peer, const OfferId &) { peer.Send(EncodeFrame(PullFrame{1, 0, {}})); }},
        HostileReceiverCase{"pull_of_a_folder",
                            [](ScriptedPeer &peer, const OfferId &id) {
                                peer.Send(OpenFrame(id));
                                peer.Send(EncodeFrame(PullFrame{0, 0, {}}));
                            }},
        HostileReceiverCase{"pull_past_the_entries",
                            [](ScriptedPeer &peer, const OfferId &id) {
                                peer.Send(OpenFrame(id));
                                peer.Send(EncodeFrame(PullFrame{2, 0, {}}));
                            }},
        HostileReceiverCase{"offset_past_the_end",
                            [](ScriptedPeer &peer, const OfferId &id) {
                                peer.Send(OpenFrame(id));
                                // The file ends at 6, so an offset of 7 lies one byte beyond the
                                // last position a receiver could resume from.
                                peer.Send(EncodeFrame(PullFrame{1, 7, {}}));
                            }},
        HostileReceiverCase{"data_from_the_receiver", [](ScriptedPeer &peer, const OfferId &id) {
                                peer.Send(OpenFrame(id));
                                peer.SendData("x");
                            }}),
    [](const testing::TestParamInfo<HostileReceiverCase> &row) { return std::string(row.param.name); });

TEST_F(TransferSession, ReceiverThatFloodsPullsIsStopped)
{
    WriteBytes(Source("a"), "x");
    const OfferedFiles files = Offer({"a"});
    ScriptedReceiver receiver(files);
    ASSERT_TRUE(receiver.peer.Handshake());
    receiver.peer.Send(OpenFrame(files.offer.id));
    std::string pulls;
    for (int i = 0; i < 200; ++i)
        pulls += EncodeFrame(PullFrame{0, 0, {}});
    receiver.peer.Send(pulls);
    EXPECT_TRUE(receiver.peer.ReadUntil(FrameType::Stop));
    EXPECT_EQ(receiver.Outcome().end, End::Interrupted);
}

TEST_F(TransferSession, OnlyThePinnedPeerIsTaken)
{
    SocketPair pair;
    const TestIdentity stranger = MakeTestIdentity("陌生人");
    // Starts as true so that a failed handshake on the sender's thread also fails the test: the
    // ASSERT there leaves only the thread's function, and pinned would keep this value.
    bool pinned = true;
    std::thread sender([&] {
        const SslPtr ssl = MakeTransferSession(SenderIdentity().context.get(), pair.sender, true);
        CancelSignal cancel;
        TlsStream stream(ssl.get(), pair.sender, cancel, Idle);
        ASSERT_EQ(stream.Handshake(), TlsStream::Status::Ok);
        pinned = PeerIsPinned(ssl.get(), ReceiverIdentity().Fingerprint());
    });
    ScriptedPeer peer(stranger, pair.receiver, false);
    // The handshake succeeds even for a stranger's certificate. Who the peer is gets decided by
    // PeerIsPinned afterwards, so no connection may be used without that call.
    EXPECT_TRUE(peer.Handshake());
    sender.join();
    EXPECT_FALSE(pinned);
    EXPECT_TRUE(PeerIsPinned(peer.ssl(), SenderIdentity().Fingerprint()));
    // The session is compared with the other end's key, so the stranger's own fingerprint does not
    // match on its own side.
    EXPECT_FALSE(PeerIsPinned(peer.ssl(), stranger.Fingerprint()));
}

// Where the kernel offers TLS, the sender's data leaves with SSL_sendfile,
// straight from the page cache; what arrives is the same.
TEST_F(TransferSession, KernelTlsSendsTheSameBytes)
{
    {
        // A first connection only finds out whether the kernel takes over the sending; otherwise
        // the test is skipped, as the transfer would prove nothing about that path.
        SocketPair pair;
        CancelSignal cancel;
        bool kernel = false;
        std::thread sender([&] {
            const SslPtr ssl = MakeTransferSession(SenderIdentity().context.get(), pair.sender, true);
            TlsStream stream(ssl.get(), pair.sender, cancel, Idle);
            // Asked after the handshake, because the keys the kernel needs do not exist before it.
            kernel = stream.Handshake() == TlsStream::Status::Ok && stream.SendsThroughKernel();
        });
        ScriptedPeer peer(ReceiverIdentity(), pair.receiver, false);
        ASSERT_TRUE(peer.Handshake());
        sender.join();
        if (!kernel)
            GTEST_SKIP() << "this kernel offers no TLS (CONFIG_TLS), or OpenSSL was built without it";
    }
    const std::string bytes = RandomBytes(3 * MaxDataBytes + 5, 9);
    WriteBytes(Source("k.bin"), bytes);
    const Ends ends = Transfer(Offer({"k.bin"}));
    EXPECT_EQ(ends.received.end, End::Completed) << ends.received.line;
    EXPECT_EQ(ReadBytes(Saved("k.bin")), bytes);
}

// The pin is the link's: SHA-256 of the key's DER SubjectPublicKeyInfo, as
// `openssl pkey -pubout -outform DER | sha256sum` prints it for this
// certificate (not the digest of the certificate, 7df62a3e…).
TEST(KeyFingerprint, IsTheLinksFingerprintOfTheKey)
{
    const std::string pem = "-----BEGIN CERTIFICATE-----\n"
                            "MIIBgDCCASegAwIBAgIUez31NUV48jpMwppwxCbqSrh7b4EwCgYIKoZIzj0EAwIw\n"
                            "FjEUMBIGA1UEAwwLTWlyZWxvIENoYXQwHhcNMjYxMjE4MDAyMjMxWhcNMjYxMjE5\n"
                            "MDAyMjMxWjAWMRQwEgYDVQQDDAtNaXJlbG8gQ2hhdDBZMBMGByqGSM49AgEGCCqG\n"
                            "SM49AwEHA0IABP08n8jPnWb3yIdvxw445goZju84Pb8ovsy4Z7jLctgmNUF3Gdw1\n"
                            "wfVyZbv6Caym1I7KYFmHACYiCDyzs1kuhIqjUzBRMB0GA1UdDgQWBBQAwBJHsGvw\n"
                            "dd62Ls10lF00naOqIzAfBgNVHSMEGDAWgBQAwBJHsGvwdd62Ls10lF00naOqIzAP\n"
                            "BgNVHRMBAf8EBTADAQH/MAoGCCqGSM49BAMCA0cAMEQCIB7s3qYUz9RyGDKxyLTm\n"
                            "oJbs3OMguuPoGIncwQS8wPhYAiBBgcHoC3V6E1lyApX2JzR0GyKTGYaZvdMcoL6H\n"
                            "yR285g==\n"
                            "-----END CERTIFICATE-----\n";
    // The BIO reads from the string's memory without copying it, so pem has to stay alive until
    // the certificate is parsed. The certificate is an object of its own, and the BIO can be freed
    // right after.
    BIO *bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509 *certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(certificate, nullptr);
    const KeyFingerprint fingerprint = FingerprintOf(certificate);
    X509_free(certificate);
    std::string hex;
    for (const std::uint8_t byte : fingerprint) {
        static constexpr char Digits[] = "0123456789abcdef";
        // The high half of each byte comes first, so 0x70 gives "70", the start of the expected
        // text.
        hex += Digits[byte >> 4];
        hex += Digits[byte & 0xF];
    }
    EXPECT_EQ(hex, "7018152666c158b96284c6d168f400d07baf53bdedfbd3784bef34d21af3b094");
}

// A disk that fills up ends the transfer with a clear message; what arrived
// stays in the partial for a resume.
TEST_F(TransferSession, FullDiskKeepsThePartial)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a small memory file system of its own";
    // Gives the calling thread its own view of the mounts. Receive runs on this thread and the
    // sender's thread starts later and inherits the view, so both see the small file system.
    ASSERT_EQ(unshare(CLONE_NEWNS), 0);
    // Mounts may be shared between namespaces. Marking the whole tree private keeps the one below
    // from showing up in the rest of the system.
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    fs::create_directories(saved);
    // Covers the saved folder with a memory file system of 1 MiB, too small for the file offered
    // below.
    ASSERT_EQ(mount("tmpfs", saved.c_str(), "tmpfs", 0, "size=1m"), 0);
    WriteBytes(Source("big.bin"), RandomBytes(3 * MaxDataBytes, 8));
    const OfferedFiles files = Offer({"big.bin"});
    FileOffer offer = files.offer;
    const Ends ends = Transfer(files, offer, SavePlan{saved, {"big.bin"}, {"big.bin.part"}});
    // Read before the unmount, because the content of the memory file system is gone with it.
    const std::uintmax_t kept = fs::exists(Saved("big.bin.part")) ? fs::file_size(Saved("big.bin.part")) : 0;
    EXPECT_FALSE(fs::exists(Saved("big.bin")));
    // Detaching works even while something still uses the mount. The checks before it are EXPECTs,
    // which do not leave the test, so this line is reached once the transfer is over.
    umount2(saved.c_str(), MNT_DETACH);
    EXPECT_GT(kept, 0u);
    EXPECT_EQ(ends.received.end, End::Failed);
    EXPECT_NE(ends.received.line.find("磁盘已满"), std::string::npos) << ends.received.line;
    // The receiver passes its reason on, so the person sending also learns that the disk at the
    // other end is full.
    EXPECT_NE(ends.sent.line.find("磁盘已满"), std::string::npos) << ends.sent.line;
}

} // namespace
