#pragma once

#include <QDialog>
#include <QUrl>

#include <functional>

class QFrame;
class QLabel;

// The about box: product name and version, and the project's contact data,
// of which the mail address and the home page are links. Borderless, dragged
// by its title panel, closed by its close glyph; shown modally.
class TForm_about final : public QDialog {
    Q_OBJECT
public:
    explicit TForm_about(QWidget *parent);

    // Test seam: links go to opener instead of the desktop's default handler.
    using LinkOpener = std::function<void(const QUrl &)>;
    void setLinkOpener(LinkOpener opener);
    // This copy's identity, as groups of hex digits between spaces, shown
    // below the contact data; empty: none, the box at its designed size.
    void ShowIdentity(const QString &fingerprintGroups);

protected:
    // Centres the box on the desktop each time it is shown.
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QUrl HomePageUrl() const;
    QUrl MailUrl() const;

    void CreateTitlePanel();
    void CreateContentPanel();

    void Image_closeClick();
    void Lab_HpageClick();
    void Lab_mailClick();
    // Both links: blue while the mouse is over the label, black again when it leaves.
    void Lab_mailMouseMove(QLabel *link);
    void Lab_mailMouseLeave(QLabel *link);

    LinkOpener m_openLink;

    QLabel *Panel_Title = nullptr;
    QLabel *Image_close = nullptr;
    QFrame *Panel5 = nullptr;
    QLabel *Img_logo = nullptr;
    QLabel *Lab_Title = nullptr;
    QLabel *Lab_Author = nullptr;
    QLabel *Lab_mail = nullptr;
    QLabel *Lab_Hpage = nullptr;
    QLabel *Lab_QQ = nullptr;
    QLabel *Lab_Identity = nullptr;
};
