/*
 * Connects the main window and the link to the two halves of file transfer: SentOffers for what
 * goes out, ReceivedOffers for what comes in. Menu clicks, drops, pasted pictures and files handed
 * over from elsewhere end in Offer, while the link's callbacks and the clicks on rows are passed
 * to the half they concern. Both halves share m_keys, the transfers' window and one sampling timer
 * that stops when neither has anything left to sample. The constructor does the wiring, but Start
 * must supply the keys before data connections are taken.
 */
#include "app/TransferDesk.h"

#include "app/ReceivedOffers.h"
#include "app/SentOffers.h"
#include "app/TranscriptPictures.h"
#include "controls/QtChinese.h"
#include "link/LinkService.h"
#include "messaging/ChatSession.h"
#include "settings/Unit_Ini.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QStandardPaths>
#include <QFileDialog>
#include <QMimeData>
#include <QUrl>
#include <QInputDialog>
#include <QListWidget>
#include <QMenu>

#include <tuple>
#include <utility>

namespace {

constexpr int SampleMs = 250;
// Counted from Start; what OfferFromElsewhere gets before it has passed is queued.
constexpr int HandOverDelayMs = 1500;

} // namespace

// window is moved from, so the body reads m_parts instead. m_parts is declared before m_view and
// is therefore filled when m_view takes its parent from it. The references in Window must outlive
// the desk, as the destructor still writes to the service.
TransferDesk::TransferDesk(Window window, QObject *parent)
    : QObject(parent)
    , m_parts(std::move(window))
    , m_view(new TransfersWindow(&m_parts.mainWindow))
{
    const TransferLine line = [append = m_parts.appendLine](const std::string &text) {
        append(text, NoticeColour, StyleBold);
    };
    // Captured as a pointer, so AutoReceive is read as it stands when an offer is judged, not as
    // it was at construction. With null settings nothing is received unasked.
    const SettingsVariables *settings = m_parts.settings;
    m_sent = std::make_unique<SentOffers>(m_parts.service, *m_view, m_keys, line);
    m_received = std::make_unique<ReceivedOffers>(
        m_parts.service, *m_view, m_keys, line,
        ReceivedOffers::Setup{[this] { return SaveFolder(); },
                              [settings, known = m_parts.known](const FilePeer &peer) {
                                  // A key pinned by the very session that brought the offer is a stranger's.
                                  return settings && settings->AutoReceive != 0 && peer.pinnedBefore && known
                                      && known(peer);
                              },
                              DefaultAcceptedOffersFile, [this](const FileOffer &offer) { return AskSavePlace(offer); }});
    m_received->OfferShown = [this](const std::string &offerLine) { OfferShown(offerLine); };
    m_received->PullStarted = [this] { m_sampler.start(); };
    // Without such a widget FileReceived stays unset, and received files show no picture in the
    // transcript.
    if (auto *transcript = m_parts.mainWindow.findChild<QTextEdit *>(QStringLiteral("Chat_Content"))) {
        auto *pictures = new TranscriptPictures(*transcript);
        m_received->FileReceived = [pictures](const std::string &path) {
            pictures->ShowUnderLastLine(QFile::decodeName(QByteArray::fromStdString(path)));
        };
    }

    connect(m_view, &TransfersWindow::clicked, this, &TransferDesk::Clicked);
    m_sampler.setInterval(SampleMs);
    connect(&m_sampler, &QTimer::timeout, this, &TransferDesk::Sample);
    // Before the about box, so that the entries above keep their places.
    QAction *about = m_parts.menu.findChild<QAction *>(QStringLiteral("N_About"));
    // Each entry is inserted directly before the about entry, so the second lands after the first:
    // file, folder, about. If N_About is not found, the null pointer makes QMenu append them at
    // the end.
    for (const auto &[name, caption, click] :
         {std::tuple{"N_SendFile", "发送文件...", &TransferDesk::N_SendFileClick},
          std::tuple{"N_SendFolder", "发送文件夹...", &TransferDesk::N_SendFolderClick}}) {
        auto *entry = new QAction(QString::fromUtf8(caption), &m_parts.menu);
        entry->setObjectName(QString::fromLatin1(name));
        m_parts.menu.insertAction(about, entry);
        connect(entry, &QAction::triggered, this, click);
    }

    // An item view gets its drag events on the viewport, so a filter on the list widget itself
    // would miss them.
    for (QWidget *target : {&m_parts.mainWindow, m_parts.friends.viewport()}) {
        target->setAcceptDrops(true);
        target->installEventFilter(this);
    }
    // A drop reaches the input box's viewport: files dropped there are
    // offered too, text stays text.
    if (auto *input = m_parts.mainWindow.findChild<QPlainTextEdit *>(QStringLiteral("Chat_edit"))) {
        // Key presses, which pasting a picture depends on, go to the input box itself and not to
        // its viewport, so both need the filter.
        input->installEventFilter(this);
        input->viewport()->installEventFilter(this);
    }

    LinkService &service = m_parts.service;
    service.OnFileOffer = [this](const FilePeer &peer, const OfferKey &id, std::string bytes) {
        m_received->Arrived(peer, id, bytes);
    };
    // The sending side is asked first; only an answer it does not take goes on to the receiving
    // side.
    service.OnFileAnswer = [this](const FilePeer &peer, FrameType type, const OfferKey &id) {
        if (!m_sent->Answered(peer, type, id))
            m_received->Answered(peer, type, id);
    };
    service.OnOfferLost = [this](const OfferKey &id, const std::string &why) { m_sent->Lost(id, why); };
}

// The link's callbacks capture this, so they are cleared here, before the members they use are
// destroyed. This includes DataConnection, which Start sets.
TransferDesk::~TransferDesk()
{
    m_parts.service.OnFileOffer = nullptr;
    m_parts.service.OnFileAnswer = nullptr;
    m_parts.service.OnOfferLost = nullptr;
    m_parts.service.DataConnection = nullptr;
}

void TransferDesk::Start(const LinkIdentity &identity)
{
    // The constructor passed m_keys on while it was still empty, so it is filled before the first
    // connection can arrive and before Restore and Resume run.
    m_keys.certificatePem = identity.certificatePem;
    m_keys.privateKeyPem = identity.privateKeyPem;
    m_keys.moduleFolder = QCoreApplication::applicationDirPath().toStdString();
    m_parts.service.DataConnection = [this](int descriptor, const std::string &address) {
        m_sent->Serve(descriptor, address);
        m_sampler.start();
    };
    m_sent->Restore();
    m_received->Resume();
    // Hellos answered within this time count before the handed-over files go.
    QTimer::singleShot(HandOverDelayMs, this, [this] {
        // Set before the queue is drained: the member dialog runs its own event loop, and files
        // handed over during it are then offered directly. The exchange empties m_handedOver
        // first, so the loop walks a list that nothing else can change.
        m_linkReady = true;
        for (const auto &[paths, member] : std::exchange(m_handedOver, {}))
            OfferHandedOver(paths, member);
    });
}

void TransferDesk::OfferFromElsewhere(const QStringList &paths, const QString &member)
{
    // An empty member is queued as it is; the dialog that asks for one opens only when the queue
    // is drained.
    if (m_linkReady)
        OfferHandedOver(paths, member);
    else
        m_handedOver.emplace_back(paths, member);
}

void TransferDesk::OfferHandedOver(const QStringList &paths, const QString &member)
{
    QString to = member;
    if (to.isEmpty()) {
        QStringList members;
        // Row 0 is the group, so the names start at row 1.
        for (int row = 1; row < m_parts.friends.count(); ++row)
            members << m_parts.friends.item(row)->text();
        bool chosen = false;
        // The list is editable, so a name that is not among the friends can be typed too.
        // Cancelling, or leaving only blanks, drops the files without an offer.
        to = QInputDialog::getItem(&m_parts.mainWindow, QStringLiteral("发送文件"),
                                   QStringLiteral("把 %1 项发送给：").arg(paths.size()), members, 0, true, &chosen);
        if (!chosen || to.trimmed().isEmpty())
            return;
    }
    std::vector<std::string> files;
    for (const QString &path : paths)
        files.push_back(QFile::encodeName(path).toStdString());
    Offer({to.trimmed().toStdString()}, files);
}

void TransferDesk::Offer(const std::vector<std::string> &members, const std::vector<std::string> &paths)
{
    m_sent->Offer(members, paths);
}

std::vector<std::string> TransferDesk::SelectedMembers() const
{
    const QListWidget &friends = m_parts.friends;
    const QListWidgetItem *item = friends.currentItem();
    // The current item can remain after its selection was cleared, so being current is not enough.
    if (!item || !item->isSelected())
        return {};
    // A single member is returned without asking IsOurs; only the group is filtered. With rows
    // group, A, B, C, where A and C are ours, row 0 gives A and C, and row 2 gives B.
    if (friends.row(item) != 0)
        return {item->text().toStdString()};
    std::vector<std::string> members;
    for (int row = 1; row < friends.count(); ++row) {
        const std::string member = friends.item(row)->text().toStdString();
        if (m_parts.service.IsOurs(member))
            members.push_back(member);
    }
    return members;
}

void TransferDesk::N_SendFileClick()
{
    ChooseAndOffer(QStringLiteral("发送文件"), false);
}

void TransferDesk::N_SendFolderClick()
{
    ChooseAndOffer(QStringLiteral("发送文件夹"), true);
}

void TransferDesk::ChooseAndOffer(const QString &title, bool folder)
{
    // Read before the dialog runs its event loop, so a selection that changes meanwhile does not
    // redirect the offer.
    const std::vector<std::string> members = SelectedMembers();
    if (members.empty())
        return;
    QFileDialog dialog(&m_parts.mainWindow, title);
    PrepareFileDialog(dialog);
    dialog.setFileMode(folder ? QFileDialog::Directory : QFileDialog::ExistingFiles);
    if (dialog.exec() != QDialog::Accepted)
        return;
    std::vector<std::string> paths;
    for (const QString &path : dialog.selectedFiles())
        paths.push_back(QFile::encodeName(path).toStdString());
    Offer(members, paths);
}

std::string TransferDesk::SaveFolder() const
{
    return m_parts.settings ? SaveFolderOf(*m_parts.settings) : DefaultSaveFolder();
}

std::optional<SavePlace> TransferDesk::AskSavePlace(const FileOffer &offer)
{
    const QString folder = QFile::decodeName(QByteArray::fromStdString(SaveFolder()));
    // An index into the offer's entries. The tests below ask whether the optional is filled, so
    // index 0 counts as a file.
    const std::optional<std::size_t> file = SingleFile(offer);
    QFileDialog dialog(m_view, QStringLiteral("另存为"));
    PrepareFileDialog(dialog);
    if (file) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // A taken name gets " (1)" as ever: nothing is overwritten, so nothing to confirm.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        dialog.setDirectory(folder);
        // A single file's path holds no slash, so it is a plain name that the dialog can preset.
        dialog.selectFile(QString::fromStdString(offer.entries[*file].path));
    } else {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setDirectory(folder);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    const QFileInfo chosen(dialog.selectedFiles().front());
    // The empty name makes PlanSaveAs keep the offered names inside the chosen folder.
    if (!file)
        return SavePlace{QFile::encodeName(chosen.absoluteFilePath()).toStdString(), {}};
    // Choosing /home/u/b.txt gives the folder /home/u and the name b.txt.
    return SavePlace{QFile::encodeName(chosen.absolutePath()).toStdString(),
                     QFile::encodeName(chosen.fileName()).toStdString()};
}

// Returning true swallows the event; whatever is not taken here goes on to the widget as usual.
bool TransferDesk::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (watched == &m_parts.mainWindow && (type == QEvent::Show || type == QEvent::WindowActivate) && m_showWhenBack) {
        // Cleared at once, so a Show followed by a WindowActivate opens the transfers only once.
        m_showWhenBack = false;
        // After the window's own raise.
        QTimer::singleShot(0, m_view, &TransfersWindow::ShowRows);
    }
    // watched is not looked at, so a paste key that reaches the main window itself counts as well
    // as one in the input box.
    if (type == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Paste) && PastePicture())
        return true;
    // Qt derives the drag enter and drag move events from QDropEvent, so the one cast fits all
    // three types.
    if ((type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop)
        && Dropped(*static_cast<QDropEvent *>(event)))
        return true;
    return QObject::eventFilter(watched, event);
}

bool TransferDesk::PastePicture()
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    // Programs often put a picture beside copied text; such a clipboard is left to the normal text
    // paste. False further down, when no member is selected, has the same effect.
    if (!data || !data->hasImage() || data->hasText())
        return false;
    const std::vector<std::string> members = SelectedMembers();
    if (members.empty())
        return false;
    // The clipboard is read here on the window's thread; only the encoding and writing of the PNG
    // go to the pool.
    const QImage picture = qvariant_cast<QImage>(data->imageData());
    // A folder of this run's own, private and made afresh: no other user can
    // put a link where the picture goes, and it is gone with the run.
    if (!m_pasted)
        m_pasted = std::make_unique<QTemporaryDir>(
            QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation)).filePath(QStringLiteral("mirelo-chat-XXXXXX")));
    // Milliseconds in the name keep two pastes within one second apart. If the folder could not be
    // made the path stays empty, the job reports failure without writing, and the folder's error
    // is shown.
    const QString file = m_pasted->isValid()
        ? m_pasted->filePath(QStringLiteral("截图-%1.png")
                                 .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss-zzz"))))
        : QString();
    // The members are those selected when pasting, even if the selection changes before the file
    // is written. The result is dropped if the desk is gone by then.
    OffThread(
        this,
        [picture, file] { return !file.isEmpty() && picture.save(file, "PNG"); },
        [this, members, file](bool saved) {
            if (saved)
                Offer(members, {QFile::encodeName(file).toStdString()});
            else
                m_parts.appendLine("***无法保存粘贴的图片：" + (file.isEmpty() ? m_pasted->errorString() : file).toStdString(),
                                   NoticeColour, StyleBold);
        });
    return true;
}

bool TransferDesk::Dropped(QDropEvent &drop)
{
    std::vector<std::string> paths;
    // Links that are not local files are passed over: two files and a web address give an offer of
    // two files.
    for (const QUrl &url : drop.mimeData()->urls()) {
        if (url.isLocalFile())
            paths.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
    }
    if (paths.empty())
        return false;
    // Entering and moving are accepted too, since Qt delivers no drop to a widget that refused the
    // drag. Only the drop itself makes an offer or asks for a member to be selected.
    drop.acceptProposedAction();
    if (drop.type() == QEvent::Drop) {
        const std::vector<std::string> members = SelectedMembers();
        if (members.empty())
            m_parts.appendLine("***请先选择要发送给的好友，再把文件拖到窗口上。", NoticeColour, StyleBold);
        else
            Offer(members, paths);
    }
    return true;
}

void TransferDesk::OfferShown(const std::string &line)
{
    ChatView *chat = m_parts.chatView;
    // Without a chat view the window never counts as away, so the transfers show at once.
    const bool away = chat && !chat->IsShowing();
    // A resumed offer comes with an empty line: no tray and no chat message, but its row is still
    // shown now or later.
    if (chat && !line.empty()) {
        if (away)
            chat->EnableTrayTimer();
        chat->ChatReceived(line);
    }
    if (away)
        m_showWhenBack = true;
    else
        m_view->ShowRows();
}

void TransferDesk::Clicked(const QString &key, TransferRow::Button button)
{
    // The prefix tells the halves apart; a key with neither prefix is ignored.
    if (const std::optional<OfferKey> id = IdOfRow(key, "out:"))
        m_sent->Clicked(*id, button);
    else if (const std::optional<OfferKey> in = IdOfRow(key, "in:"))
        m_received->Clicked(*in, button);
}

void TransferDesk::Sample()
{
    // Called on its own line, so that both halves are sampled on every tick; inside the condition,
    // short-circuiting could skip one.
    const bool sending = m_sent->Sample();
    if (!m_received->Sample() && !sending)
        m_sampler.stop();
}
