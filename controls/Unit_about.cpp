/*
 * Builds a frameless about dialog from labels placed by pixel coordinates and handles the mouse on
 * them in one event filter. The constructor creates the title panel and the content panel, and
 * both register the dialog as filter of their clickable labels. A click on the close glyph accepts
 * the dialog; a click on a link hands its URL to m_openLink. ShowIdentity can add one more label
 * later, and it resizes the content panel and the dialog together.
 */
#include "controls/Unit_about.h"

#include "controls/AboutData.h"
#include "controls/ProgramPicture.h"
#include "controls/SongFont.h"
#include "controls/TitlePanel.h"
#include "util/ProgramFolder.h"

#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>

#include <algorithm>

namespace {

constexpr int ClientWidth = 288;
// The title takes 21 of these, which leaves 110 for the content panel.
constexpr int ClientHeight = 131;
constexpr int TitleHeight = 21;
// The identity's lines below the contact data: a caption and two lines of
// eight groups each.
constexpr int IdentityTop = 106;
constexpr int IdentityLineHeight = 14;
constexpr int IdentityLines = 3;
constexpr int GroupsPerLine = 8;

const QColor TitleColour(189, 174, 148);
const QColor ContentColour(247, 239, 231);
const QColor TextColour(0, 0, 0);
const QColor HoverColour(0, 0, 255);

QString FromBuild(const char *text)
{
    return QString::fromUtf8(text);
}

QFont SongPixels(int pixels, bool bold = false)
{
    // Sizes are in pixels, not points, so the text keeps to the pixel layout whatever the screen's
    // resolution.
    QFont font = SongFont();
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

void SetColour(QWidget *widget, QPalette::ColorRole role, const QColor &colour)
{
    // Works on a copy of the widget's palette, so colours set earlier for other roles stay.
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

// Places child at its designed place inside the parent's border.
void Place(QWidget *child, const QFrame *parent, const QRect &designed)
{
    // The parent's frame style must be set first, since it decides where the contents begin. With
    // a one-pixel border, a child designed at (10, 18) lands at (11, 19).
    child->setGeometry(designed.translated(parent->contentsRect().topLeft()));
    child->setFixedSize(designed.size());
}

QLabel *MakeLabel(QFrame *parent, const QString &name, const QString &text, const QRect &designed, const QFont &font)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    // Plain text keeps characters such as "<" in the contact data from being read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    Place(label, parent, designed);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setFont(font);
    // Fonts with more leading than 宋体 need more than the designed height:
    // the label grows downwards rather than cutting its last line.
    label->setFixedHeight(std::max(designed.height(), label->sizeHint().height()));
    SetColour(label, QPalette::WindowText, TextColour);
    return label;
}

QPixmap Picture(const QString &relativePath)
{
    // Unlike LoadPicture, this gives a null pixmap for an unreadable file, so the label shows
    // nothing in its place.
    return ReadPicture(QDir(DataFolder()).filePath(relativePath));
}

bool IsLeftClick(const QWidget *widget, const QEvent *event)
{
    if (event->type() != QEvent::MouseButtonRelease)
        return false;
    const auto *mouse = static_cast<const QMouseEvent *>(event);
    // The position is relative to the widget, so a button pressed on the label but let go outside
    // it is no click.
    return mouse->button() == Qt::LeftButton && widget->rect().contains(mouse->position().toPoint());
}

} // namespace

TForm_about::TForm_about(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
    , m_openLink([](const QUrl &url) { QDesktopServices::openUrl(url); })
{
    setObjectName(QStringLiteral("Form_about"));
    setWindowTitle(QStringLiteral("Mirelo Chat"));
    setFixedSize(ClientWidth, ClientHeight);
    CreateTitlePanel();
    CreateContentPanel();
}

void TForm_about::setLinkOpener(LinkOpener opener)
{
    // The opener is looked up at each click, so it can be replaced at any time. It must not be
    // empty: calling an empty std::function throws.
    m_openLink = std::move(opener);
}

QUrl TForm_about::HomePageUrl() const
{
    return QUrl(FromBuild(AboutData::HomePage));
}

QUrl TForm_about::MailUrl() const
{
    return QUrl(QStringLiteral("mailto:") + FromBuild(AboutData::Mail));
}

void TForm_about::CreateTitlePanel()
{
    Panel_Title = new QLabel(QStringLiteral("Mirelo Chat"), this);
    Panel_Title->setObjectName(QStringLiteral("Panel_Title"));
    Panel_Title->setGeometry(0, 0, ClientWidth, TitleHeight);
    Panel_Title->setFixedSize(Panel_Title->size());
    Panel_Title->setFrameStyle(QFrame::Box | QFrame::Plain);
    Panel_Title->setAlignment(Qt::AlignCenter);
    QFont titleFont;
    titleFont.setFamilies({QStringLiteral("MS Sans Serif")});
    titleFont.setPixelSize(13);
    Panel_Title->setFont(titleFont);
    SetColour(Panel_Title, QPalette::Window, TitleColour);
    SetColour(Panel_Title, QPalette::WindowText, TextColour);
    // A child label does not paint its Window colour by itself; without this the title colour
    // would not show.
    Panel_Title->setAutoFillBackground(true);
    // Moves without a button must reach the drag too: it ignores them.
    Panel_Title->setMouseTracking(true);
    new TitlePanelDrag(Panel_Title);

    Image_close = new QLabel(Panel_Title);
    Image_close->setObjectName(QStringLiteral("Image_close"));
    // The glyph is a child of the title panel, so its place counts from inside that panel's
    // border.
    Place(Image_close, Panel_Title, {266, 2, 16, 16});
    Image_close->setPixmap(Picture(QStringLiteral("Img/Close.png")));
    Image_close->setCursor(Qt::PointingHandCursor);
    Image_close->setToolTip(QStringLiteral("关闭"));
    Image_close->setAccessibleName(QStringLiteral("关闭"));
    Image_close->installEventFilter(this);
}

void TForm_about::CreateContentPanel()
{
    Panel5 = new QFrame(this);
    Panel5->setObjectName(QStringLiteral("Panel5"));
    Panel5->setGeometry(0, TitleHeight, ClientWidth, ClientHeight - TitleHeight);
    Panel5->setFixedSize(Panel5->size());
    Panel5->setFrameStyle(QFrame::Box | QFrame::Plain);
    SetColour(Panel5, QPalette::Window, ContentColour);
    SetColour(Panel5, QPalette::WindowText, TextColour);
    Panel5->setAutoFillBackground(true);

    Img_logo = new QLabel(Panel5);
    Img_logo->setObjectName(QStringLiteral("Img_logo"));
    Place(Img_logo, Panel5, {10, 18, 37, 37});
    Img_logo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // QIcon picks the picture that suits 32 by 32 best and does not enlarge it: if only the 16
    // pixel one can be read, that one shows at its own size.
    QIcon logo;
    logo.addPixmap(Picture(QStringLiteral("Img/Icon16.png")));
    logo.addPixmap(Picture(QStringLiteral("Img/Icon32.png")));
    Img_logo->setPixmap(logo.pixmap(QSize(32, 32)));

    Lab_Title = MakeLabel(Panel5, QStringLiteral("Lab_Title"),
                          QStringLiteral("Mirelo Chat V") + FromBuild(AboutData::Version), {66, 12, 187, 16},
                          SongPixels(13, true));
    Lab_Author = MakeLabel(Panel5, QStringLiteral("Lab_Author"),
                           QStringLiteral("Author：  ") + FromBuild(AboutData::Author), {66, 36, 205, 16},
                           SongPixels(12));
    Lab_mail = MakeLabel(Panel5, QStringLiteral("Lab_mail"), QStringLiteral("Mail：    ") + FromBuild(AboutData::Mail),
                         {66, 53, 197, 16}, SongPixels(12));
    // Only the host is shown, to fit the line; the tool tip carries the whole address.
    Lab_Hpage = MakeLabel(Panel5, QStringLiteral("Lab_Hpage"), QStringLiteral("Homepage：") + HomePageUrl().host(),
                          {66, 70, 193, 16}, SongPixels(12));
    Lab_QQ = MakeLabel(Panel5, QStringLiteral("Lab_QQ"), QStringLiteral("QQ:      ") + FromBuild(AboutData::QQ),
                       {66, 87, 125, 13}, SongPixels(13));

    for (QLabel *link : {Lab_mail, Lab_Hpage}) {
        link->setCursor(Qt::PointingHandCursor);
        // The colour follows the mouse without a button held.
        link->setMouseTracking(true);
        link->installEventFilter(this);
    }
    Lab_mail->setToolTip(MailUrl().toString());
    Lab_Hpage->setToolTip(HomePageUrl().toString());
}

void TForm_about::ShowIdentity(const QString &fingerprintGroups)
{
    if (fingerprintGroups.isEmpty()) {
        // The label exists only after a first call with groups, so an empty identity may come
        // before it.
        if (Lab_Identity)
            Lab_Identity->hide();
        setFixedSize(ClientWidth, ClientHeight);
        Panel5->setFixedSize(ClientWidth, ClientHeight - TitleHeight);
        return;
    }
    // Repeated, leading or trailing spaces make no empty groups that would shift the lines.
    const QStringList groups = fingerprintGroups.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QString text = QStringLiteral("本机身份（可念给对方核对）：");
    // 16 groups give two lines, starting at 0 and 8. With 10 groups the second line holds the
    // remaining two, as mid() stops at the end of the list.
    for (qsizetype first = 0; first < groups.size(); first += GroupsPerLine)
        text += QLatin1Char('\n') + groups.mid(first, GroupsPerLine).join(QLatin1Char(' '));
    // The label is created once; later calls reuse it and change its text.
    if (!Lab_Identity) {
        Lab_Identity = MakeLabel(Panel5, QStringLiteral("Lab_Identity"), text,
                                 {10, IdentityTop, ClientWidth - 20, IdentityLines * IdentityLineHeight},
                                 SongPixels(12));
        // Copied as well as read out.
        Lab_Identity->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    Lab_Identity->setText(text);
    Lab_Identity->setAccessibleName(text);
    // Needed after an earlier hide(), and also for a new label when the dialog is already on
    // screen, as Qt leaves such a child hidden.
    Lab_Identity->show();
    // Six pixels stay free below the label. A label 42 high gives a panel of 106 + 42 + 6 = 154
    // and a dialog of 175.
    const int grown = IdentityTop + Lab_Identity->height() + 6;
    Panel5->setFixedSize(ClientWidth, grown);
    setFixedSize(ClientWidth, TitleHeight + grown);
}

void TForm_about::showEvent(QShowEvent *event)
{
    if (const QScreen *desktop = screen()) {
        QRect placed = frameGeometry();
        // geometry() is the whole screen, task bars included, so the centre does not depend on
        // them.
        placed.moveCenter(desktop->geometry().center());
        move(placed.topLeft());
    }
    QDialog::showEvent(event);
}

bool TForm_about::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Image_close) {
        if (IsLeftClick(Image_close, event))
            Image_closeClick();
        return false;
    }
    // A watched object that is not a label becomes null here and matches neither link.
    auto *link = qobject_cast<QLabel *>(watched);
    if (link != Lab_mail && link != Lab_Hpage)
        return false;
    switch (event->type()) {
    case QEvent::MouseMove:
        Lab_mailMouseMove(link);
        break;
    case QEvent::Leave:
        Lab_mailMouseLeave(link);
        break;
    case QEvent::MouseButtonRelease:
        if (!IsLeftClick(link, event))
            break;
        if (link == Lab_mail)
            Lab_mailClick();
        else
            Lab_HpageClick();
        break;
    default:
        break;
    }
    // The event goes on to the label in each case, so the filter adds to Qt's own handling and
    // replaces none of it.
    return false;
}

void TForm_about::Image_closeClick()
{
    // Hides the dialog and ends a running exec() with Accepted.
    accept();
}

void TForm_about::Lab_HpageClick()
{
    m_openLink(HomePageUrl());
}

void TForm_about::Lab_mailClick()
{
    m_openLink(MailUrl());
}

void TForm_about::Lab_mailMouseMove(QLabel *link)
{
    SetColour(link, QPalette::WindowText, HoverColour);
}

void TForm_about::Lab_mailMouseLeave(QLabel *link)
{
    // Must give back the same colour that MakeLabel set, or a link would look different once the
    // mouse has passed over it.
    SetColour(link, QPalette::WindowText, TextColour);
}
