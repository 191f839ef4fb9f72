#include "app/FirstPaint.h"
#include "app/LinkDesk.h"
#include "app/TransferDesk.h"
#include "app/Unit_main.h"
#include "controls/MsgDlg.h"
#include "controls/ProgramPicture.h"
#include "controls/QtChinese.h"
#include "platform/CanberraSound.h"
#include "platform/DBusNotifications.h"
#include "platform/ComputerName.h"
#include "platform/SingleInstance.h"
#include "platform/SystemTray.h"
#include "platform/TerminationSignals.h"
#include "platform/UdpChannel.h"
#include "platform/DesktopHotkeys.h"
#include "settings/Unit_Ini.h"
#include "util/ProgramFolder.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QSessionManager>
#include <QTimer>

namespace {

const QString ApplicationTitle = QStringLiteral("Mirelo Chat");
constexpr int FirstPaintWaitMs = 1000;

// How the desktop knows the program: its menu entry, and its icon on the
// task bar and in the window switcher.
void IntroduceToDesktop()
{
    QGuiApplication::setDesktopFileName(QStringLiteral(MIRELO_APP_ID));
    const QDir data(DataFolder());
    QIcon icon;
    icon.addPixmap(ReadPicture(data.filePath(QStringLiteral("Img/Icon16.png"))));
    icon.addPixmap(ReadPicture(data.filePath(QStringLiteral("Img/Icon32.png"))));
    QApplication::setWindowIcon(icon);
}

// The tray icon's making waits on the session bus: it waits for the
// window's first paint, or for no longer than a second where the window
// paints nothing (hidden, minimised or never exposed).
void ShowTrayAfterFirstPaint(TForm_main &window, SystemTray &tray)
{
    if (!window.isVisible() || window.isMinimized()) {
        tray.Release();
        return;
    }
    AfterFirstPaint(window, [&tray] { tray.Release(); });
    QTimer::singleShot(FirstPaintWaitMs, &tray, &SystemTray::Release);
}

// What the start has to tell waits until the window shows and the arrival
// went out; a window that starts hidden tells it at once, above the tray.
// The link starts then too: reading its identity costs milliseconds.
void TellAfterFirstPaint(TForm_main &window)
{
    const auto afterPaint = [&window] {
        window.link().Start(LinkPort);
        ShowHeldNotices();
    };
    if (!window.isVisible() || window.isMinimized()) {
        QTimer::singleShot(0, &window, afterPaint);
        return;
    }
    AfterFirstPaint(window, afterPaint);
}

// `--send PATH... [--to MEMBER]`: files for the running copy to offer.
struct SendArguments {
    bool given = false;
    QStringList paths; // absolute: the running copy has another folder
    QString member;
};

SendArguments ReadSendArguments(const QStringList &arguments)
{
    SendArguments send;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--send"))
            send.given = true;
        else if (arguments[i] == QLatin1String("--to") && i + 1 < arguments.size())
            send.member = arguments[++i];
        else if (send.given)
            send.paths << QFileInfo(arguments[i]).absoluteFilePath();
    }
    send.given = send.given && !send.paths.isEmpty();
    return send;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);

    const SendArguments send = ReadSendArguments(QCoreApplication::arguments());
    SingleInstance instance(SingleInstance::DefaultName());
    if (!instance.Listen()) {
        // Another copy runs on this desktop: bring it forward, or hand it
        // the files; touch nothing.
        if (send.given)
            instance.AskRunningCopyToSend(send.paths, send.member);
        else
            instance.AskRunningCopyToShow();
        return 0;
    }

    QApplication::setApplicationName(ApplicationTitle);
    LoadQtChineseTranslations(app);
    IntroduceToDesktop();
    // The window may be hidden in the tray while a box closes: the program
    // ends when the main window closes, not when no window shows.
    QApplication::setQuitOnLastWindowClosed(false);

    int socketError = 0;
    const std::unique_ptr<UdpChannel> channel = UdpChannel::Open(ChatPort, socketError);
    if (!channel) {
        ShowError(QStringLiteral("Unknown Error No. %1").arg(socketError));
        return 1;
    }

    SettingsVariables settings;
    SystemTray tray(QApplication::windowIcon(), QIcon(ReadPicture(QDir(DataFolder()).filePath(QStringLiteral("Img/Null.png")))));
    tray.Hold();
    const std::unique_ptr<HotkeyService> hotkeys = MakeDesktopHotkeys();
    CanberraSound sound;

    DBusNotifications notifications(QStringLiteral(MIRELO_APP_ID), QStringLiteral(MIRELO_APP_ID));
    const std::unique_ptr<HostResolver> resolver = MakeSystemHostResolver();
    MainWindowServices services{channel.get(), ReadComputerName, &QTime::currentTime, &settings, ProgramSettingsFile(),
                                &tray, hotkeys.get(), &sound};
    services.ownAddresses = ReadOwnAddresses;
    services.lanNetworks = ReadLanNetworks;
    services.hostFound = [&resolver](const std::string &entry) { return resolver->LookUp(entry).has_value(); };
    services.notifications = &notifications;

    HoldNotices();
    // The windows in their creation order.
    TForm_main mainWindow(std::move(services));
    if (mainWindow.endRequested()) {
        ShowHeldNotices();
        return 0;
    }
    tray.SetMenu(mainWindow.trayMenu());
    QObject::connect(&mainWindow, &TForm_main::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);

    QObject::connect(&instance, &SingleInstance::showRequested, &mainWindow, &TForm_main::ShowFromElsewhere);
    TransferDesk &transfers = mainWindow.link().transfers();
    QObject::connect(&instance, &SingleInstance::sendRequested, &transfers, &TransferDesk::OfferFromElsewhere);
    if (send.given)
        transfers.OfferFromElsewhere(send.paths, send.member);
    // Logout, kill or Ctrl+C: the run's transcript and settings are written
    // first, and no question holds the end up.
    const TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::received, &mainWindow, &TForm_main::EndSession);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &mainWindow, &TForm_main::EndSession);
    const QString notice = ReceiveProblemNotice(channel->bindFailure(), ChatPort);
    if (!notice.isEmpty())
        ShowError(notice);
    const auto showAtStart = [&mainWindow, &tray] {
        mainWindow.ShowAtStart();
        ShowTrayAfterFirstPaint(mainWindow, tray);
        TellAfterFirstPaint(mainWindow);
    };
    // A window kept in the tray at start must know that there is one.
    if (mainWindow.startsHidden())
        tray.WhenKnown(&mainWindow, showAtStart);
    else
        showAtStart();

    return app.exec();
}
