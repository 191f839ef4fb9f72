#pragma once

#include <QObject>

class DatagramChannel;
class DesktopGlue;
class QTimer;
class TranscriptView;

// A channel that cannot receive (port 80 taken or refused): the transcript
// and the tray tip say so, and the channel tries again every RetryMs until
// it receives, which the transcript then says once.
class ReceiveStatus final : public QObject {
    Q_OBJECT
public:
    static constexpr int RetryMs = 10000;

    // The retry timer Timer_Receive is a child of window.
    ReceiveStatus(DatagramChannel &channel, TranscriptView &transcript, DesktopGlue &desktop, QObject &window);

    // At start, after the box that told it once.
    void ShowProblem();
    void Retry();

private:
    DatagramChannel &m_channel;
    TranscriptView &m_transcript;
    DesktopGlue &m_desktop;
    QTimer *m_retry;
};
