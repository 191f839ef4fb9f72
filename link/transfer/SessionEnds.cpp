/*
 * Turns the way a session stopped into its outcome and the line shown for it. EndedBy starts from
 * the local stream's status and, after a cancel, sends a last frame first; ReceiverStopped starts
 * from the reason the other side gave.
 */
#include "link/transfer/SessionEnds.h"

std::ostream &operator<<(std::ostream &out, TransferOutcome::End end)
{
    // Indexed by the enumerator's value, so the order must match TransferOutcome::End.
    static constexpr const char *Names[] = {"Completed", "Cancelled", "CancelledByPeer", "Interrupted", "Failed"};
    return out << Names[static_cast<int>(end)];
}

TransferOutcome EndedBy(TlsStream &stream, TlsStream::Status status)
{
    switch (status) {
    case TlsStream::Status::Cancelled:
        // A cancel that is not for good means this program is leaving. The peer gets a STOP
        // instead of a CANCEL, and ReceiverStopped turns that reason into Interrupted, not
        // Cancelled.
        if (!stream.cancel().ForGood()) {
            stream.SayGoodbye(EncodeFrame(StopFrame{StopReason::Leaving, 0}));
            return {TransferOutcome::End::Interrupted, "程序退出，下次启动后会自动继续"};
        }
        stream.SayGoodbye(EmptyFrame(FrameType::Cancel));
        return {TransferOutcome::End::Cancelled, "已取消"};
    case TlsStream::Status::TimedOut:
        return {TransferOutcome::End::Interrupted, "对方长时间没有响应，传输已中断，稍后会自动继续"};
    case TlsStream::Status::Closed:
    case TlsStream::Status::Ok:
        break;
    }
    return {TransferOutcome::End::Interrupted, "连接中断，稍后会自动继续"};
}

TransferOutcome ReceiverStopped(StopReason reason)
{
    if (reason == StopReason::WriteFailed)
        return {TransferOutcome::End::Interrupted, "对方无法写入收到的文件（可能磁盘已满），传输已暂停"};
    if (reason == StopReason::Mismatch)
        return {TransferOutcome::End::Failed, "对方收到的文件校验不符，已删除；可以重新发送"};
    if (reason == StopReason::Protocol)
        return {TransferOutcome::End::Interrupted, "对方认为收到的数据有误，已断开"};
    if (reason == StopReason::Leaving)
        return {TransferOutcome::End::Interrupted, "对方的程序退出了，它再次启动后会自动继续"};
    // Any other reason still counts as Interrupted.
    return {TransferOutcome::End::Interrupted, "对方停止了接收"};
}
