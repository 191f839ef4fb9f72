/*
 * Serves one receiver over a TLS stream: it reads the frame that opens an offer, then answers pull
 * frames one after another with file data until the receiver is done or something ends the
 * connection. Bytes that arrive gather in m_input, are cut into whole frames and queue in
 * m_waiting, both between files and while a file goes out, so pulls sent ahead are answered in
 * order. Throughout, an empty optional means carry on, and a filled one is the final outcome,
 * handed up unchanged to Serve. The looked-up files must be set before a stop that names an entry.
 */
#include "link/transfer/DataFrames.h"
#include "link/transfer/ReadAhead.h"
#include "link/transfer/SessionEnds.h"
#include "link/transfer/TransferSession.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <utility>
#include <vector>

namespace {

// Frames the receiver may have sent ahead (pulls): more is a flood.
constexpr std::size_t MaxWaitingFrames = 64;
// 8 << 20 is 8,388,608 bytes, the length of the window that SendChunks asks the kernel to load
// before each chunk.
constexpr off_t ReadAheadBytes = 8 << 20;

struct Frame {
    FrameType type;
    std::string payload;
};

// Taken from the open file before and after sending. A difference in either field means the file
// was written to while it went out.
struct SourceState {
    std::int64_t size;
    std::int64_t modifiedNanoseconds;
};

SourceState StateOf(const struct stat &info)
{
    // 2 seconds and 5 nanoseconds become 2,000,000,005. One number lets SendFile compare times
    // with a single test.
    return {info.st_size, info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec};
}

class Sender {
public:
    Sender(TlsStream &stream, TransferCounters &counters)
        : m_stream(stream), m_counters(counters), m_buffer(FrameHeaderBytes + MaxDataBytes),
          m_kernelSends(stream.SendsThroughKernel())
    {
    }

    // Before lookup succeeds, m_files is null, so Stop may only be called here with reasons whose
    // line names no file.
    TransferOutcome Serve(const OfferLookup &lookup)
    {
        Frame open;
        if (const auto ended = NextFrame(open))
            return *ended;
        const std::optional<OfferId> id = open.type == FrameType::Open ? ParseOpen(open.payload) : std::nullopt;
        if (!id)
            return Stop(StopReason::Protocol, 0);
        // Only a pointer is kept, so what lookup found has to stay alive and unmoved until Serve
        // returns.
        m_files = lookup(*id);
        if (!m_files)
            return Stop(StopReason::UnknownOffer, 0);
        for (;;) {
            Frame frame;
            if (const auto ended = NextFrame(frame))
                return *ended;
            if (frame.type == FrameType::Done)
                return {TransferOutcome::End::Completed, {}};
            const std::optional<PullFrame> pull =
                frame.type == FrameType::Pull ? ParsePull(frame.payload) : std::nullopt;
            if (!pull || !IsPullable(*pull))
                return Stop(StopReason::Protocol, 0);
            if (const auto ended = SendFile(*pull))
                return *ended;
        }
    }

private:
    // The index is tested before it is used. An offset equal to the size is allowed: with 100 of
    // 100 bytes held and a matching digest, the file frame says 100, no data follows, and the end
    // frame still carries the checksum.
    bool IsPullable(const PullFrame &pull) const
    {
        const std::vector<OfferEntry> &entries = m_files->offer.entries;
        return pull.entry < entries.size() && entries[pull.entry].kind == EntryKind::File
            && pull.offset <= entries[pull.entry].size;
    }

    const std::string &NameOf(std::uint32_t entry) const { return m_files->offer.entries[entry].path; }

    std::optional<TransferOutcome> SendFile(const PullFrame &pull)
    {
        const std::uint64_t size = m_files->offer.entries[pull.entry].size;
        // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, which
        // then counts as unreadable.
        const UniqueFd file(open(m_files->paths[pull.entry].c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat before;
        if (!file.valid() || fstat(file.get(), &before) != 0)
            return Stop(StopReason::SourceUnreadable, pull.entry);
        // The receiver was told the offered size and SendChunks counts up to it, so a file that is
        // now longer or shorter is refused before any frame of it goes out.
        if (!S_ISREG(before.st_mode) || static_cast<std::uint64_t>(before.st_size) != size)
            return Stop(StopReason::SourceChanged, pull.entry);
        posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        FileHasher hasher;
        const std::optional<std::uint64_t> start = AgreedStart(file.get(), pull, hasher);
        // AgreedStart also returns nothing when a wait frame could not be written. This test has
        // to come first, or a lost connection would be told as a changed file.
        if (m_waitFailed)
            return std::exchange(m_waitFailed, std::nullopt);
        if (!start)
            return Stop(StopReason::SourceChanged, pull.entry);
        const std::string head = EncodeFrame(FileFrame{pull.entry, *start});
        if (const auto ended = Write(head.data(), head.size()))
            return ended;
        // Bytes the receiver already holds count as done but not as moved. For 1000 bytes resumed
        // at 400, bytesDone grows by 1000 in all and bytesMoved by 600.
        m_counters.bytesDone += *start;
        if (const auto ended = SendData(file.get(), *start, size, pull.entry, hasher))
            return ended;
        struct stat after;
        // Comes after the last data and before the end frame, so a file that changed on the way is
        // never confirmed with a checksum.
        if (fstat(file.get(), &after) != 0 || StateOf(after).size != StateOf(before).size
            || StateOf(after).modifiedNanoseconds != StateOf(before).modifiedNanoseconds)
            return Stop(StopReason::SourceChanged, pull.entry);
        // The digest covers the file from byte 0, held part included. Asking for it is possible
        // here because SendData has already made the reader let go of the hasher.
        const std::string end = EncodeFrame(EndFrame{pull.entry, hasher.Digest()});
        if (const auto ended = Write(end.data(), end.size()))
            return ended;
        ++m_counters.filesDone;
        return std::nullopt;
    }

    // Where the data starts: the receiver's offset when the bytes it holds
    // are this file's, else 0. hasher has taken the bytes before it; nothing
    // when the file cannot be read that far.
    std::optional<std::uint64_t> AgreedStart(int file, const PullFrame &pull, FileHasher &hasher)
    {
        if (pull.offset == 0)
            return 0;
        WaitNotice notice;
        // Write returns nothing on success, so the negation gives true when the frame went out.
        // The assignment inside keeps the reason of a failure for SendFile.
        const auto sayWait = [this] {
            const std::string wait = EmptyFrame(FrameType::Wait);
            return !(m_waitFailed = Write(wait.data(), wait.size()));
        };
        for (std::uint64_t at = 0; at < pull.offset;) {
            // The last read is cut at the offset. Bytes beyond it would spoil the comparison with
            // the receiver's digest and be hashed a second time when sent.
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(MaxDataBytes, pull.offset - at));
            const ssize_t got = pread(file, m_buffer.data(), want, static_cast<off_t>(at));
            if (got < 0 && errno == EINTR)
                continue;
            // Zero means the file now ends before the offset. SendFile reports this and a read
            // error alike, as a changed source.
            if (got <= 0)
                return std::nullopt;
            hasher.Update(m_buffer.data(), static_cast<std::size_t>(got));
            at += static_cast<std::uint64_t>(got);
            if (!notice.Due(sayWait))
                return std::nullopt;
        }
        // On a match the hasher goes on from here with the data still to be sent, so it must not
        // be reset.
        if (hasher.Digest() == pull.heldDigest)
            return pull.offset;
        // The whole file will be sent and hashed again, so the bytes taken in above have to be
        // dropped.
        hasher.Reset();
        return 0;
    }

    // A file of more than one chunk is read ahead on the reader's thread;
    // a smaller one here, sparing it a round between the threads.
    std::optional<TransferOutcome> SendData(int file, std::uint64_t at, std::uint64_t size, std::uint32_t entry,
                                            FileHasher &hasher)
    {
        // The subtraction cannot wrap: at is 0 or an offset that IsPullable found no larger than
        // size. Exactly MaxDataBytes left still takes the path without the reader.
        const bool ahead = size - at > MaxDataBytes;
        if (ahead)
            m_reader.Start(file, at, size, hasher);
        std::optional<TransferOutcome> ended = SendChunks(file, at, size, entry, hasher, ahead);
        // Needed on success and on an early end alike. The reader uses the descriptor and hasher
        // that belong to SendFile, and both go away when that returns.
        if (ahead)
            m_reader.Abandon();
        return ended;
    }

    std::optional<TransferOutcome> SendChunks(int file, std::uint64_t at, std::uint64_t size, std::uint32_t entry,
                                              FileHasher &hasher, bool ahead)
    {
        while (at < size) {
            // Looking once per chunk lets a cancel take effect in the middle of a large file, and
            // collects further pulls on the way.
            if (const auto ended = ReadWaitingFrames())
                return ended;
            // The disk reads the next megabytes while these go out.
            posix_fadvise(file, static_cast<off_t>(at + MaxDataBytes), ReadAheadBytes, POSIX_FADV_WILLNEED);
            const ReadAhead::Chunk chunk = ahead ? m_reader.Next() : ReadHere(file, at, size, hasher);
            // An empty chunk before size is reached is an end of file when there is no errno,
            // hence a changed source, and a failed read otherwise.
            if (chunk.size == 0)
                return Stop(chunk.error == 0 ? StopReason::SourceChanged : StopReason::SourceUnreadable, entry);
            // The frame has room for the header in front of its data, so both leave in one write
            // without copying.
            PutFrameHeader(chunk.frame, FrameType::Data, static_cast<std::uint32_t>(chunk.size));
            if (const auto ended = m_kernelSends ? SendThroughKernel(chunk.frame, file, at, chunk.size)
                                                 : Write(chunk.frame, FrameHeaderBytes + chunk.size))
                return ended;
            // Only after the write, since the reader may refill the buffer as soon as it is given
            // back. When the write fails, the chunk stays at the front and Abandon collects it.
            if (ahead)
                m_reader.Done();
            at += chunk.size;
            m_counters.bytesDone += chunk.size;
            m_counters.bytesMoved += chunk.size;
        }
        return std::nullopt;
    }

    // A short read is no error: the chunk takes the size that was read, and SendChunks asks for
    // the rest from there.
    ReadAhead::Chunk ReadHere(int file, std::uint64_t at, std::uint64_t size, FileHasher &hasher)
    {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(MaxDataBytes, size - at));
        ssize_t got;
        do
            got = pread(file, m_buffer.data() + FrameHeaderBytes, want, static_cast<off_t>(at));
        while (got < 0 && errno == EINTR);
        if (got <= 0)
            return {m_buffer.data(), 0, got < 0 ? errno : 0};
        hasher.Update(m_buffer.data() + FrameHeaderBytes, static_cast<std::size_t>(got));
        return {m_buffer.data(), static_cast<std::size_t>(got), 0};
    }

    // The header through OpenSSL, the data from the page cache to the
    // kernel's encryption. What was sent is what was hashed unless the file
    // changed meanwhile, which the receiver's checksum then tells.
    std::optional<TransferOutcome> SendThroughKernel(const char *header, int file, std::uint64_t at, std::size_t size)
    {
        // Only the header is taken from the buffer. The data is named by descriptor and offset,
        // which is why at may not advance before this returns.
        if (const auto ended = Write(header, FrameHeaderBytes))
            return ended;
        const TlsStream::Status status = m_stream.SendFile(file, at, size);
        return status == TlsStream::Status::Ok ? std::nullopt : std::optional(EndedBy(m_stream, status));
    }

    std::optional<TransferOutcome> Write(const char *bytes, std::size_t size)
    {
        const TlsStream::Status status = m_stream.WriteAll(bytes, size);
        if (status == TlsStream::Status::Ok)
            return std::nullopt;
        // A receiver that cancels or stops may close before reading all we sent: its word came first.
        if (status == TlsStream::Status::Closed) {
            // Reading can also end with a closed stream or a bad frame. Only a cancel or stop from
            // the receiver replaces the failed write's own status.
            if (const auto said = ReadWaitingFrames(); said && m_peerEnded)
                return said;
        }
        return EndedBy(m_stream, status);
    }

    // Takes in the frames that have come while sending: the receiver's
    // next pulls, or its word to end.
    std::optional<TransferOutcome> ReadWaitingFrames()
    {
        // Reads until nothing more has arrived: 1200 waiting bytes take at least three rounds of
        // up to 512, then one that gets 0 and ends the loop.
        for (;;) {
            std::size_t got = 0;
            char scratch[512];
            const TlsStream::Status status = m_stream.ReadArrived(scratch, sizeof scratch, got);
            if (status != TlsStream::Status::Ok)
                return EndedBy(m_stream, status);
            if (got == 0)
                return std::nullopt;
            m_input.append(scratch, got);
            if (const auto ended = SplitInput())
                return ended;
        }
    }

    // Whole frames out of the input; an end at once when one says so.
    std::optional<TransferOutcome> SplitInput()
    {
        // A frame that is only partly there stays in m_input until later bytes complete it. The
        // header is judged first, so a refused type ends things without waiting for its payload.
        while (m_input.size() >= FrameHeaderBytes) {
            const std::optional<FrameHeader> header = ParseFrameHeader(m_input.data());
            if (!header || header->type == FrameType::Data || m_waiting.size() >= MaxWaitingFrames)
                return Stop(StopReason::Protocol, 0);
            if (m_input.size() < FrameHeaderBytes + header->length)
                return std::nullopt;
            Frame frame{header->type, m_input.substr(FrameHeaderBytes, header->length)};
            m_input.erase(0, FrameHeaderBytes + header->length);
            // Wait frames are dropped here and take no place in the queue.
            if (frame.type == FrameType::Wait)
                continue;
            // A cancel or stop takes effect at once, ahead of pulls that are still queued before
            // it.
            if (const auto ended = EndingFrame(frame))
                return ended;
            m_waiting.push_back(std::move(frame));
        }
        return std::nullopt;
    }

    std::optional<TransferOutcome> EndingFrame(const Frame &frame)
    {
        // Set before returning, so that Write can tell the receiver's own word from other ends.
        m_peerEnded = frame.type == FrameType::Cancel || frame.type == FrameType::Stop;
        if (frame.type == FrameType::Cancel)
            return TransferOutcome{TransferOutcome::End::CancelledByPeer, "对方取消了接收"};
        if (frame.type != FrameType::Stop)
            return std::nullopt;
        const std::optional<StopFrame> stop = ParseStop(frame.payload);
        // A stop whose payload cannot be parsed still ends the transfer, with Protocol as its
        // reason.
        return ReceiverStopped(stop ? stop->reason : StopReason::Protocol);
    }

    // Frames queued during the last file are taken first. The stream is read only when none is
    // left, as often as it takes to complete one.
    std::optional<TransferOutcome> NextFrame(Frame &frame)
    {
        while (m_waiting.empty()) {
            char scratch[512];
            std::size_t got = 0;
            const TlsStream::Status status = m_stream.ReadSome(scratch, sizeof scratch, got);
            if (status != TlsStream::Status::Ok)
                return EndedBy(m_stream, status);
            m_input.append(scratch, got);
            if (const auto ended = SplitInput())
                return ended;
        }
        frame = std::move(m_waiting.front());
        m_waiting.pop_front();
        return std::nullopt;
    }

    // Tells the receiver the reason, then builds the line for this side. entry picks the file name
    // for the two source reasons and is 0 from callers that have no file to name.
    TransferOutcome Stop(StopReason reason, std::uint32_t entry)
    {
        m_stream.SayGoodbye(EncodeFrame(StopFrame{reason, entry}));
        switch (reason) {
        case StopReason::SourceChanged:
            return {TransferOutcome::End::Failed, "“" + ShownName(NameOf(entry)) + "”在发送时被修改或移走了，已停止发送"};
        case StopReason::SourceUnreadable:
            return {TransferOutcome::End::Failed, "无法读取“" + ShownName(NameOf(entry)) + "”，已停止发送"};
        case StopReason::UnknownOffer:
            return {TransferOutcome::End::Failed, "对方要接收的文件已不再提供"};
        case StopReason::Protocol:
        case StopReason::WriteFailed:
        case StopReason::Mismatch:
        case StopReason::Leaving:
            break;
        }
        return {TransferOutcome::End::Interrupted, "对方发来的数据有误，已断开"};
    }

    TlsStream &m_stream;
    TransferCounters &m_counters;
    // Null until Serve has looked up the offer. NameOf, IsPullable and SendFile rely on it being
    // set.
    const OfferedFiles *m_files = nullptr;
    // Room for one header and one chunk. AgreedStart fills it from the front, ReadHere after the
    // header; the two never overlap in time.
    std::vector<char> m_buffer;
    std::string m_input;
    std::deque<Frame> m_waiting;
    bool m_peerEnded = false; // the receiver said CANCEL or STOP
    std::optional<TransferOutcome> m_waitFailed; // how the connection ended while WAIT went
    bool m_kernelSends;       // kernel TLS: data leaves with SSL_sendfile
    // Last, so that it lets go of a file before anything else goes.
    ReadAhead m_reader;
};

} // namespace

TransferOutcome ServeOffer(TlsStream &stream, const OfferLookup &lookup, TransferCounters &counters)
{
    // The temporary starts a reader thread when built and joins it when destroyed, so no thread of
    // this transfer is left once the outcome is returned.
    return Sender(stream, counters).Serve(lookup);
}
