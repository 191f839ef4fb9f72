/*
 * Tells the user when the channel cannot receive and retries on a timer until it can. ShowProblem
 * reports in transcript and tray and starts the timer; a Retry that succeeds stops it and clears
 * the tray.
 */
#include "app/ReceiveStatus.h"

#include "app/DesktopGlue.h"
#include "app/TranscriptView.h"
#include "messaging/DatagramChannel.h"

#include <QTimer>

ReceiveStatus::ReceiveStatus(DatagramChannel &channel, TranscriptView &transcript, DesktopGlue &desktop,
                             QObject &window)
    : m_channel(channel)
    , m_transcript(transcript)
    , m_desktop(desktop)
    , m_retry(new QTimer(&window))
{
    m_retry->setObjectName(QStringLiteral("Timer_Receive"));
    m_retry->setInterval(RetryMs);
    connect(m_retry, &QTimer::timeout, this, &ReceiveStatus::Retry);
}

void ReceiveStatus::ShowProblem()
{
    const std::string problem = m_channel.ReceiveProblem();
    if (problem.empty())
        return;
    m_transcript.Append({{"***收不到消息：" + problem + "，每 10 秒重试一次", NoticeColour, StyleBold}});
    m_desktop.SetTrayProblem("收不到消息（" + problem + "）");
    m_retry->start();
}

void ReceiveStatus::Retry()
{
    // Read before the retry, since a success may clear it.
    const std::string problem = m_channel.ReceiveProblem();
    // After a failure the timer runs on and the tray keeps its warning, with no further transcript
    // line.
    if (!m_channel.RetryReceiving())
        return;
    m_retry->stop();
    m_desktop.SetTrayProblem({});
    if (!problem.empty())
        m_transcript.Append({{"***现在可以收到消息了", NoticeColour, StyleBold}});
}
