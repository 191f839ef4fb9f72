#include "app/Unit_main.h"
#include "controls/MsgDlg.h"
#include "platform/ComputerName.h"
#include "platform/SingleInstance.h"
#include "platform/TerminationSignals.h"
#include "platform/UdpChannel.h"

#include <QApplication>
#include <QSessionManager>
#include <QTimer>

namespace {

const QString ApplicationTitle = QStringLiteral("Mirelo Chat");

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);

    SingleInstance instance(SingleInstance::DefaultName());
    if (!instance.Listen()) {
        // Another copy runs on this desktop: bring it forward, touch nothing.
        instance.AskRunningCopyToShow();
        return 0;
    }

    QApplication::setApplicationName(ApplicationTitle);

    int socketError = 0;
    const std::unique_ptr<UdpChannel> channel = UdpChannel::Open(ChatPort, socketError);
    if (!channel) {
        ShowError(QStringLiteral("Unknown Error No. %1").arg(socketError));
        return 1;
    }

    // The windows in their creation order.
    TForm_main mainWindow({channel.get(), ReadComputerName, &QTime::currentTime});

    QObject::connect(&instance, &SingleInstance::showRequested, &mainWindow, &TForm_main::ShowFromElsewhere);
    // Logout, kill or Ctrl+C: the run's transcript and settings are written
    // first, and no question holds the end up.
    const TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::received, &mainWindow, &TForm_main::EndSession);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &mainWindow, &TForm_main::EndSession);
    mainWindow.show();

    const QString notice = ReceiveProblemNotice(channel->bindFailure(), ChatPort);
    if (!notice.isEmpty())
        QTimer::singleShot(0, &mainWindow, [notice] { ShowError(notice); });

    return app.exec();
}
