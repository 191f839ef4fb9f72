/*
 * Builds a frameless settings dialog with four tab pages and leaves its decisions to m_rules,
 * which receives the dialog itself at construction. Clicks and tab changes are passed to m_rules,
 * whose answer decides whether OK closes the dialog or another page may show. The getters and
 * setters towards the end turn widget state into plain values and back. m_shownPage holds the page
 * last let through and has to follow each switch of PageCtr.
 */
#include "settings/Unit_Set.h"

#include "controls/MsgDlg.h"
#include "controls/ProgramPicture.h"
#include "controls/QtChinese.h"
#include "controls/SongFont.h"
#include "controls/TitlePanel.h"
#include "settings/HotKeyEdit.h"
#include "settings/FilePage.h"
#include "settings/LanPage.h"

#include <QCheckBox>
#include <QEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionTab>
#include <QStylePainter>
#include <QTabBar>
#include <QTabWidget>

#include <algorithm>

namespace {

constexpr int TitleHeight = 21;

QColor Colour(int red, int green, int blue)
{
    return QColor(red, green, blue);
}

void Paint(QWidget *widget, const QColor &colour)
{
    // Child widgets do not fill their own background by default, so the palette colour shows only
    // together with the auto-fill flag.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

QFont SongFont13()
{
    QFont font = SongFont();
    font.setPixelSize(13);
    return font;
}

// Tabs whose captions the dialog writes itself (PageCtrDrawTab): the
// active tab's caption 8 pixels from its left, the others' 4; 4 from the
// top. Nothing else is drawn over the tab shapes.
class OwnerDrawnTabs final : public QTabBar {
public:
    using QTabBar::QTabBar;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter painter(this);
        for (int i = 0; i < count(); ++i) {
            QStyleOptionTab option;
            initStyleOption(&option, i);
            // The style gets no caption to draw, as PageCtrDrawTab writes it afterwards at its own
            // offset.
            option.text.clear();
            painter.drawControl(QStyle::CE_TabBarTabShape, option);
            PageCtrDrawTab(painter, tabRect(i), tabText(i), i == currentIndex());
        }
    }

private:
    static void PageCtrDrawTab(QPainter &painter, const QRect &rect, const QString &caption, bool active)
    {
        // For a tab starting at x = 60 the caption begins at 68 when active and at 64 otherwise.
        // The text rectangle still ends at the tab's right edge, so a long caption is cut there.
        const int left = rect.left() + (active ? 8 : 4);
        painter.drawText(QRect(left, rect.top() + 4, rect.right() - left, rect.height() - 4),
                         Qt::AlignLeft | Qt::AlignTop, caption);
    }
};

class PageControl final : public QTabWidget {
public:
    // QTabWidget lets only subclasses replace the tab bar, and the replacement has to happen
    // before the first tab is added, hence in the constructor.
    explicit PageControl(QWidget *parent) : QTabWidget(parent) { setTabBar(new OwnerDrawnTabs(this)); }
};

// The designed height of the key list on the hotkey page.
constexpr int KeyListHeight = 99;
// Room left between the last line of a page and the page's frame.
constexpr int PageBottomMargin = 4;

// Fonts with more leading than 宋体 get smaller until the lines fit.
void FitLines(QLabel *label, int lines)
{
    // Each call starts again from 13 pixels, so a label that has grown gets its larger font back.
    // Seven lines in a height of 99 allow a line spacing of 14 (98), while 15 (105) makes the font
    // shrink. At 9 pixels it stops, even if the lines still do not fit.
    QFont font = SongFont13();
    while (font.pixelSize() > 9 && QFontMetrics(font).lineSpacing() * lines > label->height())
        font.setPixelSize(font.pixelSize() - 1);
    label->setFont(font);
}

QLabel *MakeLabel(QWidget *parent, const QString &text, const QRect &geometry)
{
    auto *label = new QLabel(text, parent);
    label->setGeometry(geometry);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// The labels do not wrap words, so the line breaks in the text keep it within the narrow label
// beside the hotkey field.
const QString NoHotKeyHere =
    QStringLiteral("此桌面不允许\n程序使用全局热键。\n热键设置保持不变，\n留给 X11 会话使用。");

} // namespace

// m_rules is initialised before CreateControls runs, so it holds a reference to a dialog whose
// widgets do not exist yet. The accessors may be called only after the constructor has finished.
TForm_Set::TForm_Set(DesktopSettings &settings, GlobalHotKey &hotKey, const QString &programFolder, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
    , m_rules(*this, settings, hotKey, programFolder.toStdString())
    , m_programFolder(programFolder)
{
    setObjectName(QStringLiteral("Form_Set"));
    // Same caption as ShowPageCaption gives for page 0, the page shown first.
    setWindowTitle(QStringLiteral("Mirelo Chat （热键设置）"));
    setFixedSize(345, 259);
    Paint(this, Qt::white);
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(11);
    setFont(font);
    CreateControls();
}

void TForm_Set::Fill()
{
    // The rules fill the widgets first, then the focus goes to the hotkey field. On a 1920 x 1080
    // screen at the origin the centres are (959, 539) and (172, 129), so the dialog moves to (787,
    // 410). Without a primary screen it stays where it is.
    m_rules.Fill();
    HotKey_Q->setFocus();
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

bool TForm_Set::ApplyHotKeyPage()
{
    return m_rules.ApplyHotKeyPage();
}

void TForm_Set::RestoreHotKey()
{
    m_rules.RestoreHotKey();
}

bool TForm_Set::ValidateSoundPage()
{
    return m_rules.ValidateSoundPage();
}

bool TForm_Set::CheckWavFile()
{
    return m_rules.CheckWavFile();
}

void TForm_Set::CreateControls()
{
    CreateTitlePanel();

    auto *background = new QFrame(this);
    background->setObjectName(QStringLiteral("Panel_Bg"));
    // The title's 21 pixels and these 238 add up to the dialog's fixed height of 259.
    background->setGeometry(0, TitleHeight, 345, 238);
    background->setFrameShape(QFrame::Box);
    Paint(background, Colour(247, 239, 231));

    PageCtr = new PageControl(background);
    PageCtr->setObjectName(QStringLiteral("PageCtr"));
    PageCtr->setGeometry(5, 5, 326, 196);
    PageCtr->setFont(SongFont13());
    // The order of the addTab calls sets the page numbers that m_shownPage, SetActivePage and
    // PageCtrChanging use: 0 hotkey, 1 sound, 2 network, 3 files. The pages are created without a
    // parent, and addTab hands them to PageCtr.
    PageCtr->addTab(CreateHotKeyPage(), QStringLiteral("热键设置"));
    PageCtr->addTab(CreateSoundPage(), QStringLiteral("声音设置"));
    PageCtr->addTab(Tab_Lan = new LanPage, QStringLiteral("局域网"));
    PageCtr->addTab(Tab_File = new FilePage, QStringLiteral("文件"));
    // Connected after the pages are in, because adding the first tab already changes the current
    // index and would run the slot during construction.
    connect(PageCtr, &QTabWidget::currentChanged, this, &TForm_Set::PageCtrChanged);

    Button_Ok = new QPushButton(QStringLiteral("确定"), background);
    Button_Ok->setObjectName(QStringLiteral("Button_Ok"));
    Button_Ok->setGeometry(222, 208, 50, 20);
    Button_Ok->setDefault(true);
    connect(Button_Ok, &QPushButton::clicked, this, &TForm_Set::Button_OkClick);

    // Cancel, like Esc, closes the dialog and does nothing else.
    Button_cancel = new QPushButton(QStringLiteral("取消"), background);
    Button_cancel->setObjectName(QStringLiteral("Button_cancel"));
    Button_cancel->setGeometry(280, 208, 50, 20);
    // Focus on this button does not make it the one Enter presses; Space still works.
    Button_cancel->setAutoDefault(false);
    connect(Button_cancel, &QPushButton::clicked, this, &QDialog::reject);

    // Tab order can only link widgets of the same window, so it is set once the hotkey page has
    // been added to PageCtr.
    setTabOrder(HotKey_Q, Button_Ok);
    setTabOrder(Button_Ok, Button_cancel);
}

QWidget *TForm_Set::CreateTitlePanel()
{
    auto *title = new QLabel(QStringLiteral("Mirelo Chat （热键设置）"), this);
    Panel_Title = title;
    title->setObjectName(QStringLiteral("Panel_Title"));
    title->setGeometry(0, 0, 345, TitleHeight);
    title->setAlignment(Qt::AlignCenter);
    title->setFrameShape(QFrame::Box);
    title->setFont(SongFont13());
    Paint(title, Colour(189, 174, 148));
    // With the background fixed, the text colour is fixed too; a dark desktop theme could
    // otherwise put light text on it.
    QPalette palette = title->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    title->setPalette(palette);
    new TitlePanelDrag(title);

    auto *close = new QLabel(title);
    close->setObjectName(QStringLiteral("Image_close"));
    close->setGeometry(322, 2, 16, 16);
    QPixmap glyph = ReadPicture(m_programFolder + QStringLiteral("/Img/Close.png"));
    // When no picture could be read, a transparent one takes its place, and the label keeps its
    // pointer, tool tip and click.
    if (glyph.isNull()) {
        glyph = QPixmap(16, 16);
        glyph.fill(Qt::transparent);
    }
    close->setPixmap(glyph);
    close->setCursor(Qt::PointingHandCursor);
    close->setToolTip(QStringLiteral("关闭"));
    // A QLabel has no clicked signal, so eventFilter watches for the mouse button instead.
    close->installEventFilter(this);
    return title;
}

QWidget *TForm_Set::CreateHotKeyPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("Tab_Quick"));
    MakeLabel(page, QStringLiteral("打开程序主界面"), {10, 16, 131, 18})->setObjectName(QStringLiteral("Label1"));
    HotKey_Q = new THotKeyEdit(page);
    HotKey_Q->setObjectName(QStringLiteral("HotKey_Q"));
    HotKey_Q->setAccessibleName(QStringLiteral("热键"));
    HotKey_Q->setGeometry(10, 38, 177, 18);
    // Seven lines counting the blank ones, which is the number passed to FitLines here and in
    // showEvent.
    Label2 = MakeLabel(page, QStringLiteral("最小化主程序\n\nEsc\n\n发送消息\n\nCtrl + Enter 或 Alt +S"),
                       {10, 68, 179, KeyListHeight});
    Label2->setObjectName(QStringLiteral("Label2"));
    FitLines(Label2, 7);
    Lab_NoHotKey = MakeLabel(page, NoHotKeyHere, {193, 16, 124, 80});
    Lab_NoHotKey->setObjectName(QStringLiteral("Lab_NoHotKey"));
    // Stays hidden until SetHotKeyAvailable reports that no global hotkey can be used.
    Lab_NoHotKey->hide();
    return page;
}

QWidget *TForm_Set::CreateSoundPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("Tab_Sound"));
    CheckSound = new QCheckBox(QStringLiteral("当好友登录、下线或收到消息时发出声音"), page);
    CheckSound->setObjectName(QStringLiteral("CheckSound"));
    CheckSound->setAccessibleName(CheckSound->text());
    CheckSound->setGeometry(18, 16, 285, 17);
    // The clicked signal comes from the user's action only, so SetSoundChecked does not run this
    // slot.
    connect(CheckSound, &QCheckBox::clicked, this, &TForm_Set::CheckSoundClick);

    Edt_SoundPath = new QLineEdit(page);
    Edt_SoundPath->setObjectName(QStringLiteral("Edt_SoundPath"));
    Edt_SoundPath->setAccessibleName(QStringLiteral("声音文件"));
    Edt_SoundPath->setGeometry(18, 44, 231, 21);

    Btn_Browse = new QPushButton(QStringLiteral("浏览.."), page);
    Btn_Browse->setObjectName(QStringLiteral("Btn_Browse"));
    Btn_Browse->setGeometry(262, 44, 50, 20);
    // With the focus here, Enter opens the file dialog instead of pressing OK.
    Btn_Browse->setAutoDefault(true);
    connect(Btn_Browse, &QPushButton::clicked, this, &TForm_Set::Btn_BrowseClick);

    CheckNotify = new QCheckBox(QStringLiteral("显示桌面通知"), page);
    CheckNotify->setObjectName(QStringLiteral("CheckNotify"));
    CheckNotify->setAccessibleName(CheckNotify->text());
    CheckNotify->setGeometry(18, 76, 285, 17);
    return page;
}

bool TForm_Set::eventFilter(QObject *watched, QEvent *event)
{
    // The label is recognised by its object name, so renaming it in CreateTitlePanel would disable
    // the close click. The event type is tested before the cast, which is valid for mouse events
    // only. Returning true keeps the release from the label itself.
    if (watched->objectName() == QLatin1String("Image_close") && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        Image_closeClick();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TForm_Set::showEvent(QShowEvent *event)
{
    // The page's real height depends on the tab bar and style, so the label is fitted again on
    // each show. A page 160 pixels high leaves 160 - 68 - 4 = 88, which seven lines fill at a
    // spacing of 12. The designed height of 99 is the upper limit.
    const int room = Label2->parentWidget()->height() - Label2->y() - PageBottomMargin;
    Label2->resize(Label2->width(), std::min(KeyListHeight, room));
    FitLines(Label2, 7);
    QDialog::showEvent(event);
}

void TForm_Set::ShowPageCaption(int page)
{
    const QString caption = QStringLiteral("Mirelo Chat （%1）").arg(PageCtr->tabText(page));
    Panel_Title->setText(caption);
    setWindowTitle(caption);
}

// The tab bar has already switched: the page is put back until the page the
// user leaves has passed its check, before anything is painted.
void TForm_Set::PageCtrChanged(int index)
{
    if (index == m_shownPage)
        return;
    // Without the blocker the second setCurrentIndex would enter this slot again while m_shownPage
    // still holds the old page, and the check would repeat without end. Going from page 0 to 1,
    // the tabs return to 0, the check runs for 0, and only if it passes do the tabs and
    // m_shownPage become 1.
    const QSignalBlocker blocker(PageCtr);
    PageCtr->setCurrentIndex(m_shownPage);
    if (!m_rules.PageCtrChanging(m_shownPage))
        return;
    PageCtr->setCurrentIndex(index);
    m_shownPage = index;
    ShowPageCaption(index);
}

void TForm_Set::CheckSoundClick()
{
    m_rules.CheckSoundClick();
}

void TForm_Set::Btn_BrowseClick()
{
    QFileDialog OpenDlg(this, QString(), m_programFolder + QStringLiteral("/Sound/"),
                        QStringLiteral("声音文件（wav） (*.wav)"));
    OpenDlg.setObjectName(QStringLiteral("OpenDlg"));
    OpenDlg.setFileMode(QFileDialog::ExistingFile);
    // The same dialog on every desktop, and one that tests can answer.
    OpenDlg.setOption(QFileDialog::DontUseNativeDialog);
    PrepareFileDialog(OpenDlg);
    // Cancelling leaves the path as it was. A chosen file only changes the text field here; no
    // setting is stored.
    if (OpenDlg.exec() == QDialog::Accepted && !OpenDlg.selectedFiles().isEmpty())
        Edt_SoundPath->setText(OpenDlg.selectedFiles().constFirst());
}

void TForm_Set::Button_OkClick()
{
    // When the rules refuse, the dialog stays open with the user's entries in place.
    if (m_rules.Button_OkClick())
        accept();
}

void TForm_Set::Image_closeClick()
{
    // The hotkey is restored before the dialog closes, a step the Cancel button does not take.
    RestoreHotKey();
    reject();
}

std::uint16_t TForm_Set::HotKeyValue() const
{
    return HotKey_Q->value();
}

void TForm_Set::SetHotKeyValue(std::uint16_t shortcut)
{
    HotKey_Q->setValue(shortcut);
}

void TForm_Set::SetHotKeyAvailable(bool available)
{
    // The field is disabled but not cleared, so HotKeyValue still returns the shortcut it holds.
    HotKey_Q->setEnabled(available);
    Lab_NoHotKey->setVisible(!available);
}

bool TForm_Set::SoundChecked() const
{
    return CheckSound->isChecked();
}

void TForm_Set::SetSoundChecked(bool checked)
{
    // Enabling the path field and browse button is a separate step, SetSoundPathEnabled, since
    // setChecked does not emit clicked.
    CheckSound->setChecked(checked);
}

void TForm_Set::SetSoundPathEnabled(bool enabled)
{
    Edt_SoundPath->setEnabled(enabled);
    Btn_Browse->setEnabled(enabled);
}

std::string TForm_Set::SoundPathText() const
{
    // Both conversions use UTF-8, the encoding of the settings texts, so Chinese file names
    // survive the round trip.
    return Edt_SoundPath->text().toStdString();
}

void TForm_Set::SetSoundPathText(const std::string &text)
{
    Edt_SoundPath->setText(QString::fromStdString(text));
}

bool TForm_Set::NotifyChecked() const
{
    return CheckNotify->isChecked();
}

void TForm_Set::SetNotifyChecked(bool checked)
{
    CheckNotify->setChecked(checked);
}

std::string TForm_Set::RangesText() const
{
    return Tab_Lan->RangesText();
}

void TForm_Set::SetRangesText(const std::string &text)
{
    Tab_Lan->SetRangesText(text);
}

std::string TForm_Set::SaveFolderText() const
{
    return Tab_File->SaveFolderText();
}

void TForm_Set::SetSaveFolderText(const std::string &text)
{
    Tab_File->SetSaveFolderText(text);
}

bool TForm_Set::AutoReceiveChecked() const
{
    return Tab_File->AutoReceiveChecked();
}

void TForm_Set::SetAutoReceiveChecked(bool checked)
{
    Tab_File->SetAutoReceiveChecked(checked);
}

void TForm_Set::SetActivePage(int page)
{
    // Switches without asking PageCtrChanging. As the blocker keeps PageCtrChanged from running,
    // m_shownPage and the caption are updated here; a stale m_shownPage would make the next tab
    // change check the wrong page.
    const QSignalBlocker blocker(PageCtr);
    PageCtr->setCurrentIndex(page);
    m_shownPage = page;
    ShowPageCaption(page);
}

// The leading colons select the free function; inside the class the plain name would find this
// method.
void TForm_Set::ShowInfo(const std::string &text)
{
    ::ShowInfo(QString::fromStdString(text));
}
