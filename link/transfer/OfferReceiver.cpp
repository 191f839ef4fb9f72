/*
 * Receives one offer over one connection, file by file in the offer's order. Receive makes the
 * folders, queues the files not yet saved and sends OPEN; then each turn AskAhead tops up the
 * pulls and ReceiveFile takes in the front one. Most steps return an optional outcome: nothing
 * means go on, a value ends the transfer and is passed straight up. A queued file is finished, in
 * m_pulls, or at m_next or later in m_queue, which is how DiscardPartials finds what to delete.
 * Large files go through m_writer, which is drained before their hasher is read or their file
 * discarded.
 */
#include "link/transfer/DataFrames.h"
#include "link/transfer/SessionEnds.h"
#include "link/transfer/TransferSession.h"
#include "link/transfer/WriteBehind.h"

#include <unistd.h>

#include <deque>
#include <memory>
#include <vector>

namespace {

// Pulls asked for ahead of the file arriving: enough that small files
// follow each other without a round trip between them.
constexpr std::size_t PullsAhead = 16;
// Files this large are written behind, on the writer's thread; smaller
// ones at once, sparing each a round between the threads.
constexpr std::uint64_t WriteBehindFrom = MaxDataBytes;

// A file asked for but not finished. Each has its own hasher, already fed the bytes held on disk,
// because pulls are prepared while earlier files are still to arrive.
struct Pull {
    std::uint32_t entry;
    PartialFile file;
    std::uint64_t asked; // the offset asked for
    std::unique_ptr<FileHasher> hasher;
};

class Receiver {
public:
    Receiver(TlsStream &stream, const FileOffer &offer, const SavePlan &plan, TransferCounters &counters)
        : m_stream(stream), m_offer(offer), m_plan(plan), m_counters(counters), m_buffer(MaxDataBytes),
          m_writer(counters)
    {
    }

    TransferOutcome Receive()
    {
        if (const auto failed = PrepareFolders())
            return *failed;
        QueueUnsavedFiles();
        const std::string open = OpenFrame(m_offer.id);
        if (const auto ended = Write(open))
            return *ended;
        // When AskAhead returns nothing, at least one pull is outstanding, so ReceiveFile has a
        // front. With 20 files the first turn asks for 16 and each later turn for one more, the
        // fifth for the last. With nothing to pull, DONE follows OPEN at once.
        while (m_next < m_queue.size() || !m_pulls.empty()) {
            if (const auto ended = AskAhead())
                return *ended;
            if (const auto ended = ReceiveFile())
                return *ended;
        }
        m_stream.SayGoodbye(EmptyFrame(FrameType::Done));
        return {TransferOutcome::End::Completed, {}};
    }

private:
    const std::string &NameOf(std::uint32_t entry) const { return m_offer.entries[entry].path; }

    // Runs before OPEN, so a failure here returns without a STOP frame. An offer lists folders
    // before what they hold, so going by index makes parents first.
    std::optional<TransferOutcome> PrepareFolders()
    {
        int error = 0;
        m_folder = SaveFolderHandle::Open(m_plan.folder, error);
        if (!m_folder)
            return TransferOutcome{TransferOutcome::End::Failed, WriteFailureLine(m_plan.folder, error)};
        for (std::size_t i = 0; i < m_offer.entries.size(); ++i) {
            if (m_offer.entries[i].kind != EntryKind::Folder)
                continue;
            if ((error = m_folder->MakeFolder(m_plan.targets[i])) != 0)
                return TransferOutcome{TransferOutcome::End::Failed, WriteFailureLine(m_plan.targets[i], error)};
        }
        return std::nullopt;
    }

    // Files whose final name is there were saved by an earlier connection.
    void QueueUnsavedFiles()
    {
        for (std::uint32_t i = 0; i < m_offer.entries.size(); ++i) {
            if (m_offer.entries[i].kind != EntryKind::File)
                continue;
            if (m_folder->Holds(m_plan.targets[i])) {
                // Counted as done but not in bytesMoved, which grows only with data that arrives.
                m_counters.bytesDone += m_offer.entries[i].size;
                ++m_counters.filesDone;
            } else {
                m_queue.push_back(i);
            }
        }
    }

    std::optional<TransferOutcome> AskAhead()
    {
        while (m_pulls.size() < PullsAhead && m_next < m_queue.size()) {
            const std::uint32_t entry = m_queue[m_next];
            int error = 0;
            std::optional<PartialFile> file = PartialFile::Open(*m_folder, m_plan.targets[entry],
                                                                m_plan.partials[entry], m_offer.entries[entry].size,
                                                                error);
            auto hasher = std::make_unique<FileHasher>();
            std::optional<TransferOutcome> waitFailed;
            WaitNotice notice;
            // Keeps the outcome of a failed Write in waitFailed and returns false, which Due hands
            // on to HashHeld.
            const auto sayWait = [&] { return !(waitFailed = Write(EmptyFrame(FrameType::Wait))); };
            if (file && (error = file->HashHeld(*hasher, [&] { return notice.Due(sayWait); })) != 0)
                file.reset();
            // Looked at before file, so that a connection lost during the hashing is not reported
            // as a failure to write.
            if (waitFailed)
                return waitFailed;
            if (!file)
                return Stop(StopReason::WriteFailed, WriteFailureLine(m_plan.targets[entry], error));
            const PullFrame pull{entry, file->Offset(), hasher->Digest()};
            // Recorded before the Write, together with m_next, so that DiscardPartials finds this
            // file among the pulls if the Write ends in a cancel for good. A 10 MiB file with 4
            // MiB held is asked for from offset 4,194,304, with the digest of those 4 MiB.
            m_pulls.push_back({entry, std::move(*file), pull.offset, std::move(hasher)});
            ++m_next;
            if (const auto ended = Write(EncodeFrame(pull)))
                return ended;
        }
        return std::nullopt;
    }

    // The front pull's file: its start, its data and its end.
    std::optional<TransferOutcome> ReceiveFile()
    {
        Pull &pull = m_pulls.front();
        std::string payload;
        FrameHeader header{};
        if (const auto ended = ReadFrame(header, payload))
            return ended;
        const std::optional<FileFrame> start = header.type == FrameType::File ? ParseFile(payload) : std::nullopt;
        if (!start || start->entry != pull.entry || (start->offset != 0 && start->offset != pull.asked))
            return ProtocolError();
        // The sender did not accept the held bytes, so the file starts over; the hasher has to
        // forget them too, or the final digest would not match.
        if (start->offset != pull.asked) {
            if (const int error = pull.file.StartAnew())
                return Stop(StopReason::WriteFailed, WriteFailureLine(m_plan.targets[pull.entry], error));
            pull.hasher->Reset();
        }
        // Held bytes count as done only once the sender has accepted them: a 10 MiB file resumed
        // at 4 MiB adds 4 MiB here and 6 as its data comes.
        m_counters.bytesDone += start->offset;
        if (const auto ended = ReceiveData(pull))
            return ended;
        if (const auto ended = ReadFrame(header, payload))
            return ended;
        const std::optional<EndFrame> end = header.type == FrameType::End ? ParseEnd(payload) : std::nullopt;
        if (!end || end->entry != pull.entry)
            return ProtocolError();
        // Covers held and new bytes alike. The hasher can be read here because ReceiveData has
        // drained the writer, which is handed the same hasher.
        if (end->digest != pull.hasher->Digest()) {
            pull.file.Discard();
            return Stop(StopReason::Mismatch,
                        "“" + ShownName(NameOf(pull.entry)) + "”收到后校验不符，已删除，请让对方重新发送");
        }
        // Comes only after the digest matched, since a later connection takes a file under its
        // final name as saved.
        if (const int error = pull.file.Finish())
            return Stop(StopReason::WriteFailed, WriteFailureLine(m_plan.targets[pull.entry], error));
        ++m_counters.filesDone;
        m_pulls.pop_front();
        return std::nullopt;
    }

    // The file's data, up to its end. When it returns, every byte received
    // is written (or failed to be).
    std::optional<TransferOutcome> ReceiveData(Pull &pull)
    {
        const bool behind = pull.file.Size() >= WriteBehindFrom;
        std::optional<TransferOutcome> ended = ReceiveDataFrames(pull, behind);
        // Drained even when the connection has ended, as blocks for this pull's file may still be
        // waiting. An outcome already there wins over a write error.
        m_writer.Drain();
        if (const int error = m_writer.Error(); error != 0 && !ended)
            return Stop(StopReason::WriteFailed, WriteFailureLine(m_plan.targets[pull.entry], error));
        return ended;
    }

    std::optional<TransferOutcome> ReceiveDataFrames(Pull &pull, bool behind)
    {
        // This is 0 for an empty file or one wholly held: no DATA is then expected and END comes
        // next.
        std::uint64_t left = pull.file.Size() - pull.file.Offset();
        while (left > 0) {
            FrameHeader header{};
            if (const auto ended = ReadHeader(header))
                return ended;
            // The payload is still read, because CANCEL and STOP are acted on there; other types
            // before the last byte are an error.
            if (header.type != FrameType::Data) {
                std::string payload;
                const auto ended = ReadPayload(header, payload);
                return ended ? ended : ProtocolError();
            }
            // Keeps the file within its offered size and left from wrapping below 0: with 100
            // bytes left, a DATA of 101 is refused before its payload is read.
            if (header.length > left)
                return ProtocolError();
            char *const buffer = behind ? m_writer.NextFree() : m_buffer.data();
            if (const auto ended = Read(buffer, header.length))
                return ended;
            left -= header.length;
            if (behind) {
                // Append takes no pointer: the bytes are those just read into the buffer from
                // NextFree. After a write error the loop stops with no outcome, and ReceiveData
                // reports it once drained.
                m_writer.Append(pull.file, *pull.hasher, header.length);
                if (m_writer.Error() != 0)
                    return std::nullopt;
                continue;
            }
            pull.hasher->Update(buffer, header.length);
            if (const int error = pull.file.Append(buffer, header.length))
                return Stop(StopReason::WriteFailed, WriteFailureLine(m_plan.targets[pull.entry], error));
            m_counters.bytesDone += header.length;
            m_counters.bytesMoved += header.length;
        }
        return std::nullopt;
    }

    // A frame that is not data; the sender's word to end ends here.
    std::optional<TransferOutcome> ReadFrame(FrameHeader &header, std::string &payload)
    {
        if (const auto ended = ReadHeader(header))
            return ended;
        if (header.type == FrameType::Data)
            return ProtocolError();
        return ReadPayload(header, payload);
    }

    std::optional<TransferOutcome> ReadPayload(const FrameHeader &header, std::string &payload)
    {
        payload.resize(header.length);
        if (const auto ended = Read(payload.data(), payload.size()))
            return ended;
        // Handled here so that CANCEL and STOP are noticed both between files and in the middle of
        // one.
        if (header.type == FrameType::Cancel) {
            DiscardPartials();
            return TransferOutcome{TransferOutcome::End::CancelledByPeer, "对方取消了发送"};
        }
        if (header.type == FrameType::Stop)
            return SenderStopped(ParseStop(payload));
        return std::nullopt;
    }

    // The next header that is not the sender's WAIT.
    std::optional<TransferOutcome> ReadHeader(FrameHeader &header)
    {
        // WAIT has no payload, so the next header follows it directly.
        do {
            char bytes[FrameHeaderBytes];
            if (const auto ended = Read(bytes, sizeof bytes))
                return ended;
            const std::optional<FrameHeader> parsed = ParseFrameHeader(bytes);
            if (!parsed)
                return ProtocolError();
            header = *parsed;
        } while (header.type == FrameType::Wait);
        return std::nullopt;
    }

    std::optional<TransferOutcome> Read(char *buffer, std::size_t size)
    {
        const TlsStream::Status status = m_stream.ReadExact(buffer, size);
        return status == TlsStream::Status::Ok ? std::nullopt : std::optional(Ended(status));
    }

    std::optional<TransferOutcome> Write(const std::string &frame)
    {
        const TlsStream::Status status = m_stream.WriteAll(frame.data(), frame.size());
        return status == TlsStream::Status::Ok ? std::nullopt : std::optional(Ended(status));
    }

    TransferOutcome Ended(TlsStream::Status status)
    {
        // Partial files are deleted only for a cancel for good; with another status they stay on
        // disk for a resume.
        if (status == TlsStream::Status::Cancelled && m_stream.cancel().ForGood())
            DiscardPartials();
        return EndedBy(m_stream, status);
    }

    TransferOutcome SenderStopped(const std::optional<StopFrame> &stop)
    {
        // STOP can arrive in the middle of a file, with blocks still waiting for the writer; they
        // must be out of the way before the file is discarded.
        m_writer.Drain();
        // The entry comes from the sender, so it is used as an index only once it equals the front
        // pull's. A STOP that did not parse is taken as Protocol.
        const bool aboutFront = stop && !m_pulls.empty() && stop->entry == m_pulls.front().entry;
        const std::string name = aboutFront ? "“" + ShownName(NameOf(stop->entry)) + "”" : std::string("文件");
        switch (stop ? stop->reason : StopReason::Protocol) {
        case StopReason::SourceChanged:
            if (aboutFront)
                m_pulls.front().file.Discard();
            return {TransferOutcome::End::Failed, "对方的" + name + "在发送时被修改或移走了，传输已停止"};
        case StopReason::SourceUnreadable:
            return {TransferOutcome::End::Failed, "对方无法读取" + name + "，传输已停止"};
        case StopReason::UnknownOffer:
            return {TransferOutcome::End::Failed, "对方已不再提供这些文件"};
        case StopReason::Leaving:
            return {TransferOutcome::End::Interrupted, "对方的程序退出了，它再次启动后会自动继续"};
        case StopReason::Protocol:
        case StopReason::WriteFailed:
        case StopReason::Mismatch:
            break;
        }
        return {TransferOutcome::End::Interrupted, "对方认为收到的请求有误，已断开"};
    }

    // Ends the connection, telling the sender why: the data made no sense
    // (to be tried again), or a file could not be saved as sent.
    TransferOutcome Stop(StopReason reason, std::string line)
    {
        m_stream.SayGoodbye(EncodeFrame(StopFrame{reason, m_pulls.empty() ? 0 : m_pulls.front().entry}));
        const bool retry = reason == StopReason::Protocol;
        return {retry ? TransferOutcome::End::Interrupted : TransferOutcome::End::Failed, std::move(line)};
    }

    TransferOutcome ProtocolError() { return Stop(StopReason::Protocol, "对方发来的数据有误，已断开"); }

    // A cancelled transfer leaves no partial file behind: those of this
    // connection and those an earlier one left.
    void DiscardPartials()
    {
        m_writer.Drain();
        for (Pull &pull : m_pulls)
            pull.file.Discard();
        // Files not asked for yet are known only by their partial name in the plan. One whose
        // parent does not open is passed over, and unlinkat's result is ignored, since there may
        // be no partial file. Finished files are in neither list and stay.
        for (std::size_t i = m_next; i < m_queue.size(); ++i) {
            std::string leaf;
            int error = 0;
            const UniqueFd parent = m_folder->OpenParentOf(m_plan.partials[m_queue[i]], leaf, error);
            if (parent.valid())
                unlinkat(parent.get(), leaf.c_str(), 0);
        }
    }

    TlsStream &m_stream;
    const FileOffer &m_offer;
    const SavePlan &m_plan;
    TransferCounters &m_counters;
    std::optional<SaveFolderHandle> m_folder;
    std::vector<std::uint32_t> m_queue; // file entries to pull, in order
    std::size_t m_next = 0;             // the next of m_queue to ask for
    std::deque<Pull> m_pulls;           // asked for, in order
    std::vector<char> m_buffer;
    // Last, so that it has written everything before the partial files close.
    WriteBehind m_writer;
};

} // namespace

TransferOutcome ReceiveOffer(TlsStream &stream, const FileOffer &offer, const SavePlan &plan,
                             TransferCounters &counters)
{
    // The Receiver is a temporary, destroyed before the outcome reaches the caller, so its writer
    // and partial files are gone by then.
    return Receiver(stream, offer, plan, counters).Receive();
}
