/*
 * Exercises a TColorButton inside a small window and judges it by the pixels of its grabbed image,
 * by what its OnDrawButton callback receives and by its signals. Qt Test calls init and cleanup
 * around each test and each data row, so a palette, focus or callback set in one case does not
 * reach the next. Tests that depend on focus show and activate the window before they move the
 * focus. Tests that measure the caption leave the window hidden, because a dotted focus rectangle
 * would be measured as part of the caption.
 */
#include "controls/ColorButton.h"

#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// The five colours differ from one another, so a single sampled pixel tells which layer painted
// it: border, window background, button face, focus dots or custom face.
const QColor FaceColor(189, 174, 148);
const QColor WindowColor(0, 160, 0); // what the background leaves inside the border
const QColor ButtonFace(200, 0, 200); // the platform's button-face colour
const QColor ButtonText(0, 0, 255);
const QColor Black(0, 0, 0);
constexpr int W = 80;
constexpr int H = 30;

QColor At(const QImage &image, int x, int y)
{
    return image.pixelColor(x, y);
}

// The bounding box of the pixels inside the border that are not the face colour.
QRect InkBounds(const QImage &image)
{
    // Starts as a null rectangle; uniting that with the first 1x1 pixel gives the pixel itself,
    // and an image without ink returns empty.
    QRect bounds;
    // Three pixels are skipped on each side to leave out the border. A focus rectangle starts at
    // pixel 4 and would be counted, so callers grab an unfocused button.
    for (int y = 3; y < image.height() - 3; ++y) {
        for (int x = 3; x < image.width() - 3; ++x) {
            if (image.pixelColor(x, y) != FaceColor)
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

// Sends what the window system sends for two quick clicks: press, release,
// double click, release.
void DoubleClick(QWidget *target, const QPoint &pos, Qt::KeyboardModifiers modifiers)
{
    const QPointF local(pos);
    const QPointF global(target->mapToGlobal(pos));
    // The button is Qt::LeftButton in all four events, while the buttons argument is the state
    // after the event: left held on a press, none on a release. sendEvent delivers synchronously,
    // so the results can be read as soon as the helper returns.
    const auto send = [&](QEvent::Type type, Qt::MouseButtons buttons) {
        QMouseEvent event(type, local, global, Qt::LeftButton, buttons, modifiers);
        QCoreApplication::sendEvent(target, &event);
    };
    send(QEvent::MouseButtonPress, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
    // The second press arrives as a double-click event, with no ordinary press before it. A widget
    // that handled just MouseButtonPress would miss the second click.
    send(QEvent::MouseButtonDblClick, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
}

} // namespace

class ColorButtonTest final : public QObject {
    Q_OBJECT

private:
    // Owns the edit and both buttons as child widgets, so the raw pointers below are valid only
    // between init and cleanup.
    std::unique_ptr<QWidget> m_window;
    TColorButton *m_button = nullptr;
    QLineEdit *m_edit = nullptr;
    TColorButton *m_other = nullptr;

    void showAndActivate()
    {
        m_window->show();
        // setFocus gives a widget real keyboard focus only in the active window, so the focus
        // tests must wait here first.
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }

private Q_SLOTS:
    void init()
    {
        m_window = std::make_unique<QWidget>();
        QPalette palette = m_window->palette();
        palette.setColor(QPalette::Window, WindowColor);
        palette.setColor(QPalette::Button, ButtonFace);
        palette.setColor(QPalette::ButtonText, ButtonText);
        m_window->setPalette(palette);
        m_window->setAutoFillBackground(true);
        m_window->resize(300, 100);
        // Qt's tab order follows creation, so the edit comes first and m_button last.
        m_edit = new QLineEdit(m_window.get());
        m_edit->setGeometry(0, 60, 100, 20);
        m_other = new TColorButton(m_window.get());
        m_other->setGeometry(200, 0, W, H);
        m_button = new TColorButton(m_window.get());
        m_button->setGeometry(0, 0, W, H);
        m_button->setText(QStringLiteral("发送"));
        m_button->setColor(FaceColor);
    }

    void cleanup() { m_window.reset(); }

    void colorFollowsTheParentUntilSet()
    {
        auto *fresh = new TColorButton(m_window.get());
        // No colour has been set on this button, so it must report the Window colour of its
        // parent's palette.
        QCOMPARE(fresh->Color(), WindowColor);
        fresh->setColor(FaceColor);
        QCOMPARE(fresh->Color(), FaceColor);
    }

    void paintsBorderAndFace_data()
    {
        QTest::addColumn<bool>("focused");
        QTest::addColumn<bool>("pressed");
        QTest::addColumn<QRect>("face");
        QTest::addColumn<QColor>("besideFace"); // just left of and above the face
        // Expected face for an 80x30 button. Plain leaves a one-pixel border: x 1 to 78, y 1 to
        // 28. Focus takes one pixel more on each side: 2 to 77. Pressing moves the plain face by
        // (1, 1) and keeps its far edge within the widget: x 2 to 79. With both, the focused face
        // moves to x 3 to 78. The strip beside the face is button-face colour whenever the button
        // is down.
        QTest::newRow("plain") << false << false << QRect(1, 1, W - 2, H - 2) << Black;
        QTest::newRow("focused") << true << false << QRect(2, 2, W - 4, H - 4) << WindowColor;
        QTest::newRow("pressed") << false << true << QRect(2, 2, W - 2, H - 2) << ButtonFace;
        QTest::newRow("focused and pressed") << true << true << QRect(3, 3, W - 4, H - 4) << ButtonFace;
    }

    void paintsBorderAndFace()
    {
        QFETCH(bool, focused);
        QFETCH(bool, pressed);
        QFETCH(QRect, face);
        QFETCH(QColor, besideFace);
        QRect handedRect;
        quint16 handedState = 0;
        // Keeps what the paint handler was given, so that the rectangle and state flags can be
        // compared with the pixels after the grab.
        m_button->OnDrawButton = [&](TColorButton *control, QRect &rect, quint16 state) {
            QCOMPARE(control, m_button);
            handedRect = rect;
            handedState = state;
        };
        showAndActivate();
        if (focused)
            m_button->setFocus();
        m_button->setDown(pressed);
        QCOMPARE(m_button->DefaultLook(), focused);

        const QImage image = m_button->grab().toImage();

        // The bottom right corner is not among the sampled points; the pressed face reaches x = 79
        // and y = 29 there.
        for (const QPoint corner :
             {QPoint(0, 0), QPoint(W / 2, 0), QPoint(0, H / 2), QPoint(W - 1, 0), QPoint(0, H - 1)})
            QCOMPARE(At(image, corner.x(), corner.y()), Black);
        for (const QPoint corner : {face.topLeft(), face.topRight(), face.bottomLeft(), face.bottomRight()})
            QCOMPARE(At(image, corner.x(), corner.y()), FaceColor);
        QCOMPARE(At(image, face.left() - 1, H / 2), besideFace);
        QCOMPARE(At(image, W / 2, face.top() - 1), besideFace);
        QCOMPARE(handedRect, face);
        QCOMPARE(bool(handedState & TColorButton::Focus), focused);
        QCOMPARE(bool(handedState & TColorButton::Selected), pressed);
    }

    void focusedDefaultLookDrawsDottedFocusRect()
    {
        showAndActivate();
        m_button->setFocus();
        const QImage image = m_button->grab().toImage();
        // The focus rectangle runs from (4, 4) to (75, 25), two pixels inside the focused face.
        // Dots alternate with gaps along a side, yet the corners at x = 75 and y = 25 must be dots
        // too, although they lie 71 and 21 pixels from the start, an odd distance that plain
        // alternation would leave blank. The points (3, 3) and (6, 6) show that the line is one
        // pixel wide.
        QCOMPARE(At(image, 4, 4), ButtonText);
        QCOMPARE(At(image, 5, 4), FaceColor);
        QCOMPARE(At(image, 4, 5), FaceColor);
        QCOMPARE(At(image, 4, 6), ButtonText);
        QCOMPARE(At(image, W - 5, 4), ButtonText);
        QCOMPARE(At(image, W - 5, 5), FaceColor);
        QCOMPARE(At(image, 4, H - 5), ButtonText);
        QCOMPARE(At(image, 3, 3), FaceColor);
        QCOMPARE(At(image, 6, 6), FaceColor);
    }

    void captionIsCentredInButtonText()
    {
        const QImage image = m_button->grab().toImage();
        const QRect ink = InkBounds(image);
        QVERIFY(!ink.isEmpty());
        // A tolerance of two pixels allows for glyph shapes that do not fill their advance box
        // evenly.
        QVERIFY(qAbs(ink.center().x() - W / 2) <= 2);
        QVERIFY(qAbs(ink.center().y() - H / 2) <= 2);
        // Glyph edges are smoothed; the strokes themselves are in the text colour.
        int strokes = 0;
        for (int y = ink.top(); y <= ink.bottom(); ++y) {
            for (int x = ink.left(); x <= ink.right(); ++x) {
                const QColor c = At(image, x, y);
                // Adds 1 for a pixel close to pure blue (0, 0, 255). The face colour, with red at
                // 189, cannot pass, nor can a half-blended edge pixel.
                strokes += c.red() < 40 && c.green() < 40 && c.blue() > 200;
            }
        }
        QVERIFY(strokes > 10);
    }

    void disabledCaptionIsEmbossedFromTheButtonCorner()
    {
        const QRect enabled = InkBounds(m_button->grab().toImage());
        m_button->setEnabled(false);
        const QRect disabled = InkBounds(m_button->grab().toImage());
        // The face starts 1 px in, so the disabled caption sits 1 px up and
        // left; the embossed copy adds one pixel to the right and below.
        QCOMPARE(disabled.topLeft(), enabled.topLeft() - QPoint(1, 1));
        // Ink of 40x14 at (20, 8) would have to become 41x15 at (19, 7).
        QCOMPARE(disabled.size(), enabled.size() + QSize(1, 1));
    }

    void handlerCanPaintOverTheFace()
    {
        m_button->OnDrawButton
            = [](TColorButton *control, QRect &rect, quint16) { QPainter(control).fillRect(rect, Qt::red); };
        const QImage image = m_button->grab().toImage();
        // A red centre shows that the handler's fill is not covered by the button's own drawing
        // afterwards; the black corner shows that the rectangle it was given leaves the border
        // out.
        QCOMPARE(At(image, W / 2, H / 2), QColor(Qt::red));
        QCOMPARE(At(image, 0, 0), Black);
    }

    void defaultLookFollowsFocus_data()
    {
        QTest::addColumn<bool>("isDefault");
        QTest::addColumn<QString>("focusOn");
        QTest::addColumn<bool>("look");
        // The look is on when the button has the focus, or when it is the default button and the
        // focus is not on another button. The value "self" matches neither branch in the test, so
        // the focus stays where it was first put.
        QTest::newRow("focused") << false << "self" << true;
        QTest::newRow("default, focus in an edit") << true << "edit" << true;
        QTest::newRow("default, focus on another button") << true << "button" << false;
        QTest::newRow("not default, focus in an edit") << false << "edit" << false;
    }

    void defaultLookFollowsFocus()
    {
        QFETCH(bool, isDefault);
        QFETCH(QString, focusOn);
        m_button->setDefault(isDefault);
        showAndActivate();
        // Focusing the button first means the other rows test a button that loses focus, not one
        // that never had it.
        m_button->setFocus();
        if (focusOn == QLatin1String("edit"))
            m_edit->setFocus();
        else if (focusOn == QLatin1String("button"))
            m_other->setFocus();
        QTEST(m_button->DefaultLook(), "look");
    }

    void fontAndEnabledChangesRepaint_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("font") << "font";
        QTest::newRow("enabled") << "enabled";
    }

    void fontAndEnabledChangesRepaint()
    {
        QFETCH(QString, change);
        showAndActivate();
        int paints = 0;
        m_button->OnDrawButton = [&](TColorButton *, QRect &, quint16) { ++paints; };
        if (change == QLatin1String("font"))
            m_button->setFont(QFont(QStringLiteral("WenQuanYi Zen Hei"), 14));
        else
            m_button->setEnabled(false);
        // Widget updates are normally posted and merged, so the paint is waited for instead of
        // being expected right after the change.
        QTRY_VERIFY(paints > 0);
    }

    void doubleClickIsTwoPresses()
    {
        showAndActivate();
        QSignalSpy downs(m_button, &TColorButton::mouseDown);
        QSignalSpy clicks(m_button, &QPushButton::clicked);
        DoubleClick(m_button, QPoint(10, 12), Qt::ShiftModifier);
        // Both clicks must report a mouseDown with the same button, modifiers and local position,
        // including the one that arrived as a double click.
        QCOMPARE(downs.size(), 2);
        QCOMPARE(clicks.size(), 2);
        for (const QList<QVariant> &down : downs) {
            QCOMPARE(down.at(0).value<Qt::MouseButton>(), Qt::LeftButton);
            QCOMPARE(down.at(1).value<Qt::KeyboardModifiers>(), Qt::KeyboardModifiers(Qt::ShiftModifier));
            QCOMPARE(down.at(2).toPoint(), QPoint(10, 12));
        }
    }

    void keyboardStillClicks()
    {
        showAndActivate();
        m_button->setFocus();
        QSignalSpy clicks(m_button, &QPushButton::clicked);
        // A push button clicks when Space is released; keyClick sends the press and the release,
        // which must give one click, not two.
        QTest::keyClick(m_button, Qt::Key_Space);
        QCOMPARE(clicks.size(), 1);
    }
};

// Creates the QApplication that widgets need and runs the slots. The .moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(ColorButtonTest)
#include "colorbutton_test.moc"
