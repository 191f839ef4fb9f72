/*
 * Tests a window's self-drawn frame and title bar, by rendering the window to an image and reading
 * single pixels, and by sending it mouse events directly. Every test starts with a new window and
 * an empty temporary program folder, into which the tests that need a title picture put one. No
 * box waits for a user: a scripted answerer notes the question and answers no. The last tests
 * leave the window aside and check the pictures and sounds lying beside the test program. The
 * plugin test has to remain the first one, since Qt Test runs the slots in the order of their
 * declaration.
 */
#include "app/WindowChrome.h"
#include "controls/MsgDlg.h"
#include "controls/ProgramPicture.h"
#include "controls/TitlePanel.h"
#include "util/ProgramFolder.h"

#include <QBuffer>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <memory>

namespace {

// The colours all differ, so one pixel tells which part was painted there. This one is not handed
// to the chrome anywhere in the tests, so it must equal the colour the chrome uses by itself.
const QColor FrameColor(189, 174, 148);
const QColor Black(0, 0, 0);
const QColor Background(0, 120, 0);
const QColor StripUpper(200, 40, 40); // rows 0 to 9 of the test picture's first column
const QColor StripLower(40, 40, 200); // rows 10 to 20
const QColor OtherColumns(0, 220, 0); // never to be seen
const QColor LogoColor(250, 0, 250);
const QColor MinimiseColor(0, 250, 250);
const QColor CloseColor(250, 250, 0);
const QString Question = QStringLiteral("你确定要退出？");
constexpr int W = 400;
constexpr int H = 320;

// Makes a glyph of 16 by 16 pixels in a single colour, so that its corners can be found in the
// rendered window.
QPixmap Solid(const QColor &color)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(color);
    return pixmap;
}

// Only the first column may be used, repeated over the whole width. A strip that tiled or scaled
// the picture would show the colour of columns 1 and 2. The height of 21 is the least the chrome
// accepts.
QImage TwoBandPicture()
{
    QImage picture(3, 21, QImage::Format_RGB32);
    picture.fill(OtherColumns);
    for (int y = 0; y < 21; ++y)
        picture.setPixelColor(0, y, y < 10 ? StripUpper : StripLower);
    return picture;
}

// button is the one that changed and buttons are those held after the event, so a release passes
// the left button first and none second. Local and global positions are separate, which lets a
// drag keep the one and advance the other. sendEvent returns only after the handlers have run, so
// the result can be checked at once.
void SendMouse(QWidget *target, QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons buttons,
               QPoint global)
{
    QMouseEvent event(type, QPointF(local), QPointF(global), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

// A window that wears the chrome and asks before closing, as the main window does.
class ChromedWindow final : public QWidget {
public:
    ChromedWindow()
        : chrome(this, lastGoodRect)
    {
    }

    // Declared before chrome because chrome receives it in the constructor and updates it during
    // border drags. In this order it is built first and destroyed last.
    QRect lastGoodRect;
    WindowChrome chrome;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QWidget::paintEvent(event);
        // Qt allows painting on a widget only while its paint event is being handled, so the call
        // belongs here.
        chrome.PaintTitleBar();
    }

    // Only IDNO keeps the window open; any other answer lets it close.
    void closeEvent(QCloseEvent *event) override { event->setAccepted(AskYesNo(Question) != IDNO); }
};

} // namespace

class ChromeTest final : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<ChromedWindow> m_window;
    QStringList m_questions;

    QString titlePicturePath() const { return m_folder->filePath(QStringLiteral("Img/Title.bmp")); }

    void writeTitlePicture(const QImage &picture) const
    {
        // A failing QVERIFY leaves only this helper. The test is marked as failed, but its body
        // goes on.
        QVERIFY(QDir(m_folder->path()).mkpath(QStringLiteral("Img")));
        QVERIFY(picture.save(titlePicturePath(), "BMP"));
    }

    // The press, seen by the window at local, as the window system sends it.
    void send(QEvent::Type type, QPoint local, Qt::MouseButtons buttons)
    {
        // Qt expects a move to name no button of its own; the held ones go in buttons. The global
        // position is worked out from the present geometry on each call, so the drag tests, which
        // need to advance it alone, call SendMouse themselves.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        SendMouse(m_window.get(), type, local, button, buttons, m_window->geometry().topLeft() + local);
    }

    // Runs the paint code into an image. The tests use window coordinates as pixel coordinates,
    // which holds at a device pixel ratio of 1.
    QImage grab() const { return m_window->grab().toImage(); }

private slots:
    void init()
    {
        m_folder = std::make_unique<QTemporaryDir>();
        m_window = std::make_unique<ChromedWindow>();
        m_window->chrome.setProgramFolder(m_folder->path());
        m_window->chrome.setGlyphs(Solid(LogoColor), Solid(MinimiseColor), Solid(CloseColor));
        QPalette palette = m_window->palette();
        // The inside of the window is filled with this colour, which lets the look test see where
        // the frame ends.
        palette.setColor(QPalette::Window, Background);
        palette.setColor(QPalette::WindowText, Black);
        m_window->setPalette(palette);
        m_window->setAutoFillBackground(true);
        m_window->setGeometry(100, 100, W, H);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // Taken only after the window is exposed, as showing it may still change the geometry.
        // Drags start from this rectangle.
        m_window->lastGoodRect = m_window->geometry();
        m_questions.clear();
        MsgDlg::SetScriptedAnswerer([this](const MsgDlg::BoxRequest &request) {
            m_questions << request.text;
            // Answering no keeps the window alive after a press on the close glyph, so the test
            // can go on looking at it.
            return IDNO;
        });
    }

    void cleanup()
    {
        // The answerer captures this object and must not outlast the test. The window goes next,
        // before the folder its pictures come from.
        MsgDlg::SetScriptedAnswerer({});
        m_window.reset();
        m_folder.reset();
    }

    // First of the tests, before any asks Qt to write a picture: the
    // program's pictures are read without loading an image plugin, which
    // would add to every start.
    void picturesLoadNoImagePlugin()
    {
        QVERIFY(QDir(m_folder->path()).mkpath(QStringLiteral("Img")));
        // Copied as a plain file. Writing it through QImage could itself load the plugin this test
        // looks for.
        QVERIFY(QFile::copy(QDir(DataFolder()).filePath(QStringLiteral("Img/Title.bmp")), titlePicturePath()));
        QVERIFY(!grab().isNull());
        QVERIFY(!ReadPicture(QDir(DataFolder()).filePath(QStringLiteral("Img/Min.png"))).isNull());
        QVERIFY(!ReadImage(titlePicturePath()).isNull());
        // Linux lists here the files mapped into the process, and Qt keeps its picture plugins in
        // a folder named imageformats. The check follows all three ways of reading, as a loaded
        // plugin would show up only afterwards.
        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        QVERIFY(!maps.readAll().contains("/imageformats/"));
    }

    void paintsLook_data()
    {
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<QColor>("color");
        QTest::newRow("outline left") << QPoint(0, 150) << Black;
        QTest::newRow("outline right") << QPoint(W - 1, 150) << Black;
        QTest::newRow("outline top") << QPoint(100, 0) << Black;
        QTest::newRow("outline bottom") << QPoint(200, H - 1) << Black;
        // The outline takes pixel 0 and the frame pixels 1 to 3, so the inside starts at 4. The
        // right side mirrors this: with W = 400 the outline is at 399, the frame at 396 to 398 and
        // the inside ends at 395.
        QTest::newRow("frame left") << QPoint(1, 150) << FrameColor;
        QTest::newRow("frame left inner") << QPoint(3, 150) << FrameColor;
        QTest::newRow("frame right inner") << QPoint(W - 4, 150) << FrameColor;
        QTest::newRow("frame bottom inner") << QPoint(200, H - 4) << FrameColor;
        QTest::newRow("inside left frame") << QPoint(4, 150) << Background;
        QTest::newRow("inside right frame") << QPoint(W - 5, 150) << Background;
        QTest::newRow("inside bottom frame") << QPoint(200, H - 5) << Background;
        // The strip covers y = 2 to 22, one row for each of the picture's 21. Row 21 of the window
        // thus shows picture row 19, in the lower band.
        QTest::newRow("strip upper rows") << QPoint(100, 2) << StripUpper;
        QTest::newRow("strip lower rows") << QPoint(100, 21) << StripLower;
        QTest::newRow("strip last row") << QPoint(100, 22) << StripLower;
        // At this height x = 2 shows the strip, though further down the same column belongs to the
        // frame: the strip is painted over it.
        QTest::newRow("strip over left frame") << QPoint(2, 14) << StripLower;
        QTest::newRow("below strip") << QPoint(100, 23) << Background;
        // 16 pixels from x = 6 and y = 5 end at 21 and 20. The two rows after the corners look one
        // pixel beside the logo and must find the strip.
        QTest::newRow("logo top left") << QPoint(6, 5) << LogoColor;
        QTest::newRow("logo bottom right") << QPoint(21, 20) << LogoColor;
        QTest::newRow("left of logo") << QPoint(5, 5) << StripUpper;
        QTest::newRow("right of logo") << QPoint(22, 5) << StripUpper;
        // The minimise glyph covers x = 350 to 365 and the close glyph 370 to 385, both at y = 6
        // to 21.
        QTest::newRow("minimise top left") << QPoint(W - 50, 6) << MinimiseColor;
        QTest::newRow("minimise bottom right") << QPoint(W - 35, 21) << MinimiseColor;
        QTest::newRow("close top left") << QPoint(W - 30, 6) << CloseColor;
        QTest::newRow("close bottom right") << QPoint(W - 15, 21) << CloseColor;
        QTest::newRow("between glyphs") << QPoint(W - 33, 14) << StripLower;
        QTest::newRow("right of close") << QPoint(W - 14, 14) << StripLower;
    }

    void paintsLook()
    {
        QFETCH(QPoint, point);
        QFETCH(QColor, color);
        // The window was already shown without a picture in init, so the chrome must look for the
        // file again and not hold on to the first failure.
        writeTitlePicture(TwoBandPicture());
        QCOMPARE(grab().pixelColor(point), color);
    }

    void plainStripWithoutUsablePicture_data()
    {
        QTest::addColumn<QByteArray>("content");
        // Empty content means that no file is written at all.
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("not a picture") << QByteArray("BM not really a bitmap");
        // One row short of the 21 that the strip shows, so a readable picture is turned down for
        // its height alone.
        QImage shortPicture(1, 20, QImage::Format_RGB32);
        shortPicture.fill(StripUpper);
        QByteArray shortBytes;
        QBuffer buffer(&shortBytes);
        shortPicture.save(&buffer, "BMP");
        QTest::newRow("only 20 rows") << shortBytes;
    }

    void plainStripWithoutUsablePicture()
    {
        QFETCH(QByteArray, content);
        if (!content.isEmpty()) {
            QVERIFY(QDir(m_folder->path()).mkpath(QStringLiteral("Img")));
            // The file object ends with this block, which closes it, so the bytes are on disk
            // before grab paints.
            QFile file(titlePicturePath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        const QImage image = grab();
        // Both band heights must show the plain frame colour. Glyphs and outline do not depend on
        // the picture and are still there.
        QCOMPARE(image.pixelColor(100, 2), FrameColor);
        QCOMPARE(image.pixelColor(100, 21), FrameColor);
        QCOMPARE(image.pixelColor(6, 5), LogoColor);
        QCOMPARE(image.pixelColor(W - 30, 6), CloseColor);
        QCOMPARE(image.pixelColor(0, 150), Black);
    }

    void titleIsCentredBelowRow5()
    {
        const QImage image = grab();
        QRect ink;
        // Without a title picture the strip is plain, so any other colour in this area is text.
        // The range x = 30 to 339 leaves out the logo, which ends at 21, and the minimise glyph,
        // which starts at 350. Row 0 is the outline.
        for (int y = 1; y < 23; ++y) {
            for (int x = 30; x < W - 60; ++x) {
                if (image.pixelColor(x, y) != FrameColor)
                    ink |= QRect(x, y, 1, 1);
            }
        }
        const int advance = QFontMetrics(m_window->font()).horizontalAdvance(QStringLiteral("Mirelo Chat"));
        // A title 80 pixels wide would start at (400 - 80) / 2 = 160, and its ink would have to
        // lie within 159 to 241. The extra pixel on either side allows for glyphs that reach past
        // their advance.
        const int left = (W - advance) / 2;
        QVERIFY(!ink.isEmpty());
        QVERIFY2(ink.left() >= left - 1 && ink.right() <= left + advance + 1, "title not centred");
        QVERIFY(ink.top() >= 5);
    }

    void glyphPresses_data()
    {
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<bool>("minimised");
        QTest::addColumn<bool>("asked");
        QTest::newRow("minimise") << QPoint(W - 40, 14) << true << false;
        // The leftmost painted column of the glyph does not react to a press: the bound itself is
        // excluded.
        QTest::newRow("minimise left bound") << QPoint(W - 50, 14) << false << false;
        QTest::newRow("close") << QPoint(W - 20, 14) << false << true;
        QTest::newRow("close right bound") << QPoint(W - 14, 14) << false << false;
    }

    void glyphPresses()
    {
        QFETCH(QPoint, point);
        QFETCH(bool, minimised);
        QFETCH(bool, asked);
        send(QEvent::MouseButtonPress, point, Qt::LeftButton);
        QCOMPARE(m_window->isMinimized(), minimised);
        QCOMPARE(m_questions, asked ? QStringList{Question} : QStringList());
        // A minimised window still counts as visible in Qt, and the refused close leaves it open,
        // so this holds for every row.
        QVERIFY(m_window->isVisible());
    }

    void rightPressOnCloseDoesNothing()
    {
        // The same point asks the question when pressed with the left button.
        SendMouse(m_window.get(), QEvent::MouseButtonPress, QPoint(W - 20, 14), Qt::RightButton, Qt::RightButton,
                  m_window->geometry().topLeft() + QPoint(W - 20, 14));
        QVERIFY(m_questions.isEmpty());
        QVERIFY(!m_window->isMinimized());
    }

    void doubleClickOnStripMaximisesAndRestores()
    {
        send(QEvent::MouseButtonDblClick, QPoint(W / 2, 12), Qt::LeftButton);
        QVERIFY(m_window->isMaximized());
        // The same point still lies on the strip after the window has grown, so it serves for the
        // way back.
        send(QEvent::MouseButtonDblClick, QPoint(W / 2, 12), Qt::LeftButton);
        QVERIFY(!m_window->isMaximized());
    }

    // Without a window manager the window follows the mouse itself.
    void stripDragMovesWindow()
    {
        const QPoint start = m_window->pos();
        const QPoint press(W / 2, 12);
        const QPoint pressGlobal = m_window->geometry().topLeft() + press;
        SendMouse(m_window.get(), QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton, pressGlobal);
        // The local position stays the same because a window that follows the mouse keeps the same
        // point under it. Only the global position advances.
        SendMouse(m_window.get(), QEvent::MouseMove, press, Qt::NoButton, Qt::LeftButton, pressGlobal + QPoint(30, 20));
        QCOMPARE(m_window->pos(), start + QPoint(30, 20));
        SendMouse(m_window.get(), QEvent::MouseButtonRelease, press, Qt::LeftButton, Qt::NoButton,
                  pressGlobal + QPoint(30, 20));
        // After the release a move without a held button must leave the window where it is,
        // however far the mouse goes.
        SendMouse(m_window.get(), QEvent::MouseMove, press, Qt::NoButton, Qt::NoButton, pressGlobal + QPoint(90, 90));
        QCOMPARE(m_window->pos(), start + QPoint(30, 20));
        QCOMPARE(m_window->size(), QSize(W, H));
    }

    void borderDragKeepsLastGoodRect()
    {
        const QRect start = m_window->geometry();
        // x = 398 lies within the outline and frame on the right, so the press takes hold of that
        // border.
        const QPoint press(W - 2, 150);
        const QPoint pressGlobal = start.topLeft() + press;
        SendMouse(m_window.get(), QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton, pressGlobal);

        SendMouse(m_window.get(), QEvent::MouseMove, press, Qt::NoButton, Qt::LeftButton, pressGlobal - QPoint(50, 0));
        // Only the right edge moves: the top left corner stays and 400 - 50 leaves a width of 350,
        // which is accepted and remembered.
        const QRect narrower(start.topLeft(), QSize(W - 50, H));
        QCOMPARE(m_window->geometry(), narrower);
        QCOMPARE(m_window->lastGoodRect, narrower);

        // 280 wide: the left and right edges stay where the last step had them.
        SendMouse(m_window.get(), QEvent::MouseMove, press, Qt::NoButton, Qt::LeftButton, pressGlobal - QPoint(120, 0));
        // The step to 280 is refused as a whole. Stopping at a least width instead would give a
        // value below 350 if that least width were smaller.
        QCOMPARE(m_window->geometry(), narrower);
        QCOMPARE(m_window->lastGoodRect, narrower);
    }

    void titlePanelDragNeedsLeftButton_data()
    {
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<QPoint>("moved");
        QTest::newRow("no button") << Qt::NoButton << QPoint();
        QTest::newRow("right button") << Qt::RightButton << QPoint();
        QTest::newRow("left button") << Qt::LeftButton << QPoint(25, 15);
    }

    void titlePanelDragNeedsLeftButton()
    {
        QFETCH(Qt::MouseButton, button);
        QFETCH(QPoint, moved);
        QWidget window(nullptr, Qt::FramelessWindowHint);
        window.setGeometry(200, 150, 300, 200);
        auto *panel = new QWidget(&window);
        panel->setGeometry(0, 0, 300, 20);
        panel->setMouseTracking(true); // so that moves without a button reach it too
        // The drag is attached to the panel, but it is the window around it that has to move, so
        // the test compares window.pos().
        new TitlePanelDrag(panel);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        const QPoint start = window.pos();
        const QPoint at(10, 5);
        // Computed after the window is exposed, because showing it may have changed its place on
        // the screen.
        const QPoint global = panel->mapToGlobal(at);
        if (button != Qt::NoButton)
            SendMouse(panel, QEvent::MouseButtonPress, at, button, button, global);
        // This move has no distance yet. The next one adds 25 and 15, which only a held left
        // button may turn into a shift of the window.
        SendMouse(panel, QEvent::MouseMove, at, Qt::NoButton, button, global);
        SendMouse(panel, QEvent::MouseMove, at, Qt::NoButton, button, global + QPoint(25, 15));
        QCOMPARE(window.pos(), start + moved);
    }

    void programFolderCarriesGlyphs_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("alpha"); // -1: any
        QTest::newRow("logo") << QStringLiteral("Img/Logo.png") << QSize(16, 16) << -1;
        QTest::newRow("minimise") << QStringLiteral("Img/Min.png") << QSize(16, 16) << 255;
        QTest::newRow("close") << QStringLiteral("Img/Close.png") << QSize(16, 16) << 255;
        QTest::newRow("blank") << QStringLiteral("Img/Null.png") << QSize(16, 16) << 0;
        QTest::newRow("icon 16") << QStringLiteral("Img/Icon16.png") << QSize(16, 16) << -1;
        QTest::newRow("icon 32") << QStringLiteral("Img/Icon32.png") << QSize(32, 32) << -1;
    }

    void programFolderCarriesGlyphs()
    {
        QFETCH(QString, file);
        QFETCH(QSize, size);
        QFETCH(int, alpha);
        // Read from the folder of the test program, not from the temporary one. A missing or
        // unreadable file gives a null image of size 0 by 0, which the size comparison catches.
        const QImage image(QDir(QCoreApplication::applicationDirPath()).filePath(file));
        QCOMPARE(image.size(), size);
        // With alpha at -1 the condition is false from the start and no pixel is looked at.
        // Otherwise every pixel must have the given value: 255 is opaque, 0 fully transparent.
        for (int y = 0; alpha >= 0 && y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x)
                QCOMPARE(image.pixelColor(x, y).alpha(), alpha);
        }
    }

    void programFolderCarriesTitlePicture()
    {
        const QImage picture(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Img/Title.bmp")));
        QVERIFY(picture.width() >= 1);
        // The strip needs 21 rows; a lower picture would give the plain strip instead.
        QVERIFY(picture.height() >= 21);
        // Rows near the top and the bottom differ, so the first column is not one flat colour.
        QVERIFY(picture.pixelColor(0, 1) != picture.pixelColor(0, 20));
    }

    void programFolderCarriesSounds_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("beside the program") << QStringLiteral("Alter.WAV");
        QTest::newRow("sound folder") << QStringLiteral("Sound/Alter.WAV");
    }

    void programFolderCarriesSounds()
    {
        QFETCH(QString, file);
        QFile wav(QDir(QCoreApplication::applicationDirPath()).filePath(file));
        QVERIFY(wav.open(QIODevice::ReadOnly));
        const QByteArray bytes = wav.readAll();
        // A plain WAV header takes 44 bytes, so a longer file has something behind it. The check
        // also keeps the reads below within the data, as the last of them ends at byte 36.
        QVERIFY(bytes.size() > 44);
        QCOMPARE(bytes.left(4), QByteArray("RIFF"));
        // Bytes 4 to 7 hold a size that depends on the file, so the comparison skips them.
        QCOMPARE(bytes.mid(8, 8), QByteArray("WAVEfmt "));
        // WAV stores its numbers in little-endian order, whatever the machine uses. The argument
        // is the offset from the start of the file.
        const auto word = [&bytes](int at) { return qFromLittleEndian<quint16>(bytes.constData() + at); };
        QCOMPARE(word(20), quint16(1));  // PCM
        QCOMPARE(word(22), quint16(1));  // mono
        // The sample rate takes four bytes, so the two-byte helper does not fit here.
        QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + 24), quint32(22050));
        QCOMPARE(word(34), quint16(16)); // bits per sample
    }
};

QTEST_MAIN(ChromeTest)
#include "chrome_test.moc"
