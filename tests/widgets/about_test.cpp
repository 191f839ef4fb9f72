/*
 * Checks the about box against its design: places and sizes, colours, fonts, texts, links,
 * closing, dragging and the optional identity lines. Widgets are reached by their object names, so
 * these names are part of what the tests rely on. Opened links go into a list instead of to the
 * desktop. Tests that need a window on screen call Show first; those about modal showing register
 * a callback and then call exec, which blocks until that callback closes the box.
 */
#include "controls/Unit_about.h"
#include "modal.h"
#include "song_font.h"
#include "whole_text.h"

#include <QDir>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>

#include <memory>

namespace {

const QColor Black(0, 0, 0);
const QColor Blue(0, 0, 255);

// Delivers one mouse event straight to target and returns when it has been handled. Unlike the
// QTest helpers it lets the caller say which buttons are held during a move. The global position
// is worked out anew on each call, so it follows the box once a drag has moved it.
void SendMouse(QWidget *target, QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(local), QPointF(target->mapToGlobal(local)), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

} // namespace

// Qt Test runs each private slot as a test, once for each row of the slot with the same name and
// "_data". init and cleanup run around every such row, so each row gets a new box.
class AboutTest final : public QObject {
    Q_OBJECT

private:
    // The box is created without a parent, so this pointer alone owns it.
    std::unique_ptr<TForm_about> m_box;
    // The addresses passed to the link opener, in the order of the clicks.
    QList<QUrl> m_opened;

    // Finds a descendant at any depth by type and name. A name that exists on a widget of another
    // type also gives null, with a warning, and most callers use the result unchecked.
    template <typename T = QLabel>
    T *Child(const QString &name) const
    {
        T *child = m_box->findChild<T *>(name);
        if (!child)
            qWarning("no child %s", qPrintable(name));
        return child;
    }

    // Reads the colour from the palette, not from painted pixels, so it also works before the box
    // is shown.
    QColor TextColour(const QString &name) const { return Child(name)->palette().color(QPalette::WindowText); }

    // A failed QVERIFY returns from this helper only: the test is marked as failed, but the lines
    // after the call still run.
    void Show()
    {
        m_box->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_box.get()));
    }

private Q_SLOTS:
    void init()
    {
        m_opened.clear();
        m_box = std::make_unique<TForm_about>(nullptr);
        // Set before any test can click, so a click on a link records its address here.
        m_box->setLinkOpener([this](const QUrl &url) { m_opened << url; });
    }

    // Runs after a failed test as well, so no window stays open to take the pointer or focus from
    // the next one.
    void cleanup() { m_box.reset(); }

    void borderlessFixedWindow()
    {
        QVERIFY(m_box->windowFlags().testFlag(Qt::FramelessWindowHint));
        QCOMPARE(m_box->size(), QSize(288, 131));
        // Equal minimum and maximum sizes are what keeps the user from resizing the box.
        QCOMPARE(m_box->minimumSize(), m_box->maximumSize());
        QCOMPARE(m_box->objectName(), QStringLiteral("Form_about"));
    }

    // Designed places are relative to the inside of the parent's border.
    void layout_data()
    {
        // The two panels fill the form without a gap: the title takes 21 pixels, Panel5 starts at
        // 21 and is 110 high, together the 131 of the whole box.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("designed");
        QTest::newRow("Panel_Title") << "Panel_Title" << "Form_about" << QRect(0, 0, 288, 21);
        QTest::newRow("Image_close") << "Image_close" << "Panel_Title" << QRect(266, 2, 16, 16);
        QTest::newRow("Panel5") << "Panel5" << "Form_about" << QRect(0, 21, 288, 110);
        QTest::newRow("Img_logo") << "Img_logo" << "Panel5" << QRect(10, 18, 37, 37);
        QTest::newRow("Lab_Title") << "Lab_Title" << "Panel5" << QRect(66, 12, 187, 16);
        QTest::newRow("Lab_Author") << "Lab_Author" << "Panel5" << QRect(66, 36, 205, 16);
        QTest::newRow("Lab_mail") << "Lab_mail" << "Panel5" << QRect(66, 53, 197, 16);
        QTest::newRow("Lab_Hpage") << "Lab_Hpage" << "Panel5" << QRect(66, 70, 193, 16);
        QTest::newRow("Lab_QQ") << "Lab_QQ" << "Panel5" << QRect(66, 87, 125, 13);
    }

    void layout()
    {
        QFETCH(QString, name);
        QFETCH(QString, parent);
        QFETCH(QRect, designed);
        Show();
        const QWidget *widget = Child<QWidget>(name);
        QVERIFY(widget);
        QCOMPARE(widget->parentWidget()->objectName(), parent);
        // Qt places children relative to the parent's outer corner, border included. With a border
        // of one pixel, a label designed at (66, 12) has its geometry at (67, 13), and the shift
        // is taken off again. The form itself is no QFrame and needs none.
        const auto *frame = qobject_cast<const QFrame *>(widget->parentWidget());
        const QPoint inside = frame ? frame->contentsRect().topLeft() : QPoint();
        // A label may grow downwards to show its whole text.
        const QRect placed = widget->geometry().translated(-inside);
        QCOMPARE(placed.topLeft(), designed.topLeft());
        QCOMPARE(placed.width(), designed.width());
        QVERIFY(placed.height() >= designed.height());
        // The fixed size must match the size actually placed, including any growth, and not the
        // designed one.
        QCOMPARE(widget->minimumSize(), placed.size());
        QCOMPARE(widget->maximumSize(), placed.size());
    }

    void everyLabelShowsItsWholeText()
    {
        Show();
        QCOMPARE(CutLabels(m_box.get()), QStringList());
    }

    // The colours expected inside the panels, apart from their black border.
    void panels_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("title") << "Panel_Title" << QColor(189, 174, 148);
        QTest::newRow("content") << "Panel5" << QColor(247, 239, 231);
    }

    void panels()
    {
        QFETCH(QString, name);
        QFETCH(QColor, colour);
        Show();
        auto *panel = Child<QFrame>(name);
        QCOMPARE(panel->frameShape(), QFrame::Box);
        QCOMPARE(panel->lineWidth(), 1);
        // The panel is painted into an image to see what really shows. Two opposite corners stand
        // for the border, and the point 3 pixels from the left is inside the border but left of
        // every child. Widget coordinates match image pixels only at a device pixel ratio of 1.
        const QImage image = panel->grab().toImage();
        QCOMPARE(image.pixelColor(0, 0), Black);
        QCOMPARE(image.pixelColor(panel->width() - 1, panel->height() - 1), Black);
        QCOMPARE(image.pixelColor(3, panel->height() - 3), colour);
    }

    void titleCaption()
    {
        auto *title = Child(QStringLiteral("Panel_Title"));
        QCOMPARE(title->text(), QStringLiteral("Mirelo Chat"));
        QCOMPARE(title->alignment(), Qt::AlignCenter);
        // This is the family asked for, not the one found on the machine, so the test passes where
        // the font is not installed. value(0) gives an empty string when no family is set, which
        // fails the comparison without a crash.
        QCOMPARE(title->font().families().value(0), QStringLiteral("MS Sans Serif"));
        QCOMPARE(title->font().pixelSize(), 13);
        QCOMPARE(TextColour(QStringLiteral("Panel_Title")), Black);
    }

    void labels_data()
    {
        // Blanks in the texts count, since they line up the values after the captions. The link
        // column decides which cursor is expected.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pixels");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<bool>("link");
        QTest::newRow("Lab_Title") << "Lab_Title" << "Mirelo Chat V0.5" << 13 << true << false;
        QTest::newRow("Lab_Author") << "Lab_Author" << "Author：  Mirelo Chat 项目" << 12 << false << false;
        QTest::newRow("Lab_mail") << "Lab_mail" << "Mail：    contact@mirelo-chat.org" << 12 << false << true;
        QTest::newRow("Lab_Hpage") << "Lab_Hpage" << "Homepage：mirelo-chat.org" << 12 << false << true;
        QTest::newRow("Lab_QQ") << "Lab_QQ" << "QQ:      无" << 13 << false << false;
    }

    void labels()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(int, pixels);
        QFETCH(bool, bold);
        QFETCH(bool, link);
        const QLabel *label = Child(name);
        QCOMPARE(label->text(), text);
        // As plain text the label shows its string literally; the default format would guess
        // whether it is rich text.
        QCOMPARE(label->textFormat(), Qt::PlainText);
        // Here the font really used matters, and a failure prints the family that was picked
        // instead.
        QVERIFY2(ShowsInSongFont(label->font()), qPrintable(QFontInfo(label->font()).family()));
        QCOMPARE(label->font().pixelSize(), pixels);
        QCOMPARE(label->font().bold(), bold);
        QCOMPARE(TextColour(name), Black);
        // Without a background of its own, the label lets the panel's colour show through.
        QVERIFY(!label->autoFillBackground());
        QCOMPARE(label->cursor().shape(), link ? Qt::PointingHandCursor : Qt::ArrowCursor);
        // Fixed sizes: the text must not be cut off at the right.
        QVERIFY2(QFontMetrics(label->font()).horizontalAdvance(text) <= label->width(), qPrintable(text));
    }

    void pictures()
    {
        const QLabel *logo = Child(QStringLiteral("Img_logo"));
        // The logo is smaller than its label of 37 x 37, so the alignment decides where it sits.
        // The close picture fills its 16 x 16 label exactly.
        QCOMPARE(logo->pixmap().size(), QSize(32, 32));
        QCOMPARE(logo->alignment(), Qt::AlignLeft | Qt::AlignTop);
        const QLabel *close = Child(QStringLiteral("Image_close"));
        QCOMPARE(close->pixmap().size(), QSize(16, 16));
        QCOMPARE(close->toolTip(), QStringLiteral("关闭"));
        QCOMPARE(close->cursor().shape(), Qt::PointingHandCursor);
    }

    void centredOnDesktop()
    {
        Show();
        const QRect desktop = m_box->screen()->geometry();
        // One pixel of tolerance, because centres are whole numbers and odd sizes such as the
        // height of 131 get rounded. The whole screen is the measure, not the part left free by
        // task bars.
        QVERIFY(qAbs(m_box->frameGeometry().center().x() - desktop.center().x()) <= 1);
        QVERIFY(qAbs(m_box->frameGeometry().center().y() - desktop.center().y()) <= 1);
    }

    void hoverTurnsLinkBlue_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("mail") << "Lab_mail";
        QTest::newRow("home page") << "Lab_Hpage";
    }

    void hoverTurnsLinkBlue()
    {
        QFETCH(QString, link);
        Show();
        const QStringList names{QStringLiteral("Lab_Title"), QStringLiteral("Lab_Author"), QStringLiteral("Lab_mail"),
                                QStringLiteral("Lab_Hpage"), QStringLiteral("Lab_QQ")};
        // One string for all five labels, such as "Lab_Title=#000000 Lab_Author=#000000 ...".
        // Comparing it whole shows that the right label changed and also that no other did.
        const auto colours = [&] {
            QStringList shown;
            for (const QString &name : names)
                shown << name + QLatin1Char('=') + TextColour(name).name();
            return shown.join(QLatin1Char(' '));
        };
        const QString allBlack = colours();

        QTest::mouseMove(Child(link), QPoint(20, 8));
        // The pointer's arrival is handled in the event loop, so the colour is waited for and not
        // read at once.
        QTRY_COMPARE(TextColour(link), Blue);
        QString expected = allBlack;
        // Changes the one entry of the hovered link and leaves the other four as they were at the
        // start.
        expected.replace(link + QStringLiteral("=#000000"), link + QStringLiteral("=#0000ff"));
        QCOMPARE(colours(), expected);

        // Onto another label: the link is black again.
        QTest::mouseMove(Child(QStringLiteral("Lab_Author")), QPoint(20, 8));
        QTRY_COMPARE(TextColour(link), Black);
        QCOMPARE(colours(), allBlack);
    }

    void leavingBoxTurnsLinkBlack()
    {
        Show();
        QTest::mouseMove(Child(QStringLiteral("Lab_Hpage")), QPoint(10, 8));
        QTRY_COMPARE(TextColour(QStringLiteral("Lab_Hpage")), Blue);
        // The event is sent directly instead of moving the pointer off the window. sendEvent
        // returns after it has been handled, so no waiting is needed.
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(Child(QStringLiteral("Lab_Hpage")), &leave);
        QCOMPARE(TextColour(QStringLiteral("Lab_Hpage")), Black);
    }

    void linksOpenWhileBoxStaysOpen_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QUrl>("url");
        // The addresses are fuller than the label texts: a scheme is added, and a final slash for
        // the home page.
        QTest::newRow("mail") << "Lab_mail" << QUrl(QStringLiteral("mailto:contact@mirelo-chat.org"));
        QTest::newRow("home page") << "Lab_Hpage" << QUrl(QStringLiteral("https://mirelo-chat.org/"));
    }

    void linksOpenWhileBoxStaysOpen()
    {
        QFETCH(QString, link);
        QFETCH(QUrl, url);
        bool stayedOpen = false;
        // Must come before exec, which does not return until the box is closed.
        WhenModalShown([&](QWidget *modal) {
            // The right click has to do nothing. The comparison at the end allows exactly one
            // address, so an extra one from this click would fail.
            QTest::mouseClick(Child(link), Qt::RightButton, {}, QPoint(10, 8));
            QTest::mouseClick(Child(link), Qt::LeftButton, {}, QPoint(10, 8));
            // Gives the event loop time to carry out a close, if a click on the link had wrongly
            // asked for one.
            QTest::qWait(50);
            stayedOpen = modal == m_box.get() && QApplication::activeModalWidget() == m_box.get() &&
                         m_box->isVisible();
            // Ends exec; without this click the test would hang.
            QTest::mouseClick(Child(QStringLiteral("Image_close")), Qt::LeftButton, {}, QPoint(8, 8));
        });
        QCOMPARE(m_box->exec(), int(QDialog::Accepted));
        QVERIFY(stayedOpen);
        QCOMPARE(m_opened, QList<QUrl>{url});
    }

    void closeGlyphEndsModalShowing()
    {
        bool openAfterRightClick = false;
        WhenModalShown([&](QWidget *) {
            QTest::mouseClick(Child(QStringLiteral("Image_close")), Qt::RightButton, {}, QPoint(8, 8));
            QTest::qWait(50);
            // Only recorded here and checked after exec. A QVERIFY failing inside the callback
            // would return from it before the closing click, and exec would not end.
            openAfterRightClick = m_box->isVisible();
            QTest::mouseClick(Child(QStringLiteral("Image_close")), Qt::LeftButton, {}, QPoint(8, 8));
        });
        m_box->exec();
        QVERIFY(openAfterRightClick);
        QVERIFY(!m_box->isVisible());
        QVERIFY(m_opened.isEmpty());
    }

    void titleDragNeedsLeftButton_data()
    {
        QTest::addColumn<Qt::MouseButton>("button");
        // How far the box is expected to move from its start; an empty QPoint means that it stays.
        QTest::addColumn<QPoint>("moved");
        QTest::newRow("no button") << Qt::NoButton << QPoint();
        QTest::newRow("left button") << Qt::LeftButton << QPoint(30, 20);
    }

    void titleDragNeedsLeftButton()
    {
        QFETCH(Qt::MouseButton, button);
        QFETCH(QPoint, moved);
        Show();
        auto *title = Child(QStringLiteral("Panel_Title"));
        const QPoint start = m_box->pos();
        const QPoint at(40, 10);
        // The row without a button sends no press, so its two moves are plain hovering over the
        // title.
        if (button != Qt::NoButton)
            SendMouse(title, QEvent::MouseButtonPress, at, button, button);
        // A first move to the very point of the press must not shift the box. The next one goes 30
        // to the right and 20 down, and the box has to follow by just that much.
        SendMouse(title, QEvent::MouseMove, at, Qt::NoButton, button);
        SendMouse(title, QEvent::MouseMove, at + QPoint(30, 20), Qt::NoButton, button);
        QCOMPARE(m_box->pos(), start + moved);
    }

    // The identity of this copy, read out over the phone: two lines of eight
    // groups below the contact data, the box grown to hold them whole; none
    // brings the designed size back.
    void identityShowsInTwoLinesOfGroups()
    {
        const QString groups = QStringLiteral(
            "6071 E581 0990 A1B2 C3D4 E5F6 0718 293A 4B5C 6D7E 8F90 A1B2 C3D4 E5F6 0718 293A");
        m_box->ShowIdentity(groups);
        Show();
        QLabel *identity = Child(QStringLiteral("Lab_Identity"));
        QVERIFY(identity->isVisible());
        const QStringList lines = identity->text().split(QLatin1Char('\n'));
        // A heading line and the two lines of eight groups. Joining the last two with a blank must
        // give the sixteen groups back, so none is lost or reordered at the break.
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[1] + QLatin1Char(' ') + lines[2], groups);
        QCOMPARE(lines[1].split(QLatin1Char(' ')).size(), 8);
        QCOMPARE(identity->textFormat(), Qt::PlainText);
        QCOMPARE(identity->accessibleName(), identity->text());
        QVERIFY(m_box->height() > 131);
        QCOMPARE(m_box->width(), 288);
        QCOMPARE(CutLabels(m_box.get()), QStringList());
        // The identity starts below the last contact line and does not overlap it.
        QVERIFY(Child(QStringLiteral("Lab_QQ"))->geometry().bottom() < identity->geometry().top());

        // An empty string takes the lines away again while the box is shown, and the size returns
        // to exactly the designed one.
        m_box->ShowIdentity(QString());
        QVERIFY(!identity->isVisible());
        QCOMPARE(m_box->size(), QSize(288, 131));
    }

    // Kept beside the end-to-end screenshots, for the README.
    void screenshot()
    {
        // The picture shows the box at its fullest: with the identity lines and one link in its
        // hover colour.
        m_box->ShowIdentity(QStringLiteral(
            "6071 E581 0990 A1B2 C3D4 E5F6 0718 293A 4B5C 6D7E 8F90 A1B2 C3D4 E5F6 0718 293A"));
        Show();
        QTest::mouseMove(Child(QStringLiteral("Lab_Hpage")), QPoint(20, 8));
        QTRY_COMPARE(TextColour(QStringLiteral("Lab_Hpage")), Blue);
        const QDir shots(QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots"));
        // Creates the folder itself along with missing parents, and succeeds if it is already
        // there.
        QVERIFY(shots.mkpath(QStringLiteral(".")));
        QVERIFY(m_box->grab().save(shots.filePath(QStringLiteral("about-box.png"))));
    }
};

// Supplies main with a QApplication, which widgets need. The moc output is included below because
// the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(AboutTest)
#include "about_test.moc"
