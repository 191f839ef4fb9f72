#include "controls/MsgDlg.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QPushButton>

namespace {

MsgDlg::Answerer &ScriptedAnswerer()
{
    static MsgDlg::Answerer answerer;
    return answerer;
}

// A message box that tells a close through its title bar (no answer) apart
// from Esc, which presses the escape button.
class Box final : public QMessageBox {
public:
    using QMessageBox::QMessageBox;
    bool closedWithoutAnswer = false;

protected:
    void closeEvent(QCloseEvent *event) override
    {
        closedWithoutAnswer = true;
        event->accept();
        done(IDCANCEL);
    }
};

struct ButtonSpec {
    QString text;
    QMessageBox::ButtonRole role;
    int result;
};

int RunBox(MsgDlg::BoxKind kind, const QString &caption, QMessageBox::Icon icon, const QString &text,
           const std::vector<ButtonSpec> &buttons, int defaultIndex, int escapeIndex)
{
    if (const auto &answerer = ScriptedAnswerer())
        return answerer({kind, caption, text});

    Box box(icon, caption, text);
    box.setTextFormat(Qt::PlainText);
    std::vector<std::pair<QAbstractButton *, int>> results;
    for (const ButtonSpec &spec : buttons)
        results.emplace_back(box.addButton(spec.text, spec.role), spec.result);
    box.setDefaultButton(static_cast<QPushButton *>(results[defaultIndex].first));
    box.setEscapeButton(results[escapeIndex].first);
    box.exec();
    if (box.closedWithoutAnswer)
        return IDCANCEL;
    for (const auto &[button, result] : results) {
        if (box.clickedButton() == button)
            return result;
    }
    return IDCANCEL;
}

const QString OkText = QStringLiteral("确定");

} // namespace

int ShowInfo(const QString &text)
{
    return RunBox(MsgDlg::BoxKind::Info, QStringLiteral("提示"), QMessageBox::Information, text,
                  {{OkText, QMessageBox::AcceptRole, IDOK}}, 0, 0);
}

int AskYesNo(const QString &text)
{
    return RunBox(MsgDlg::BoxKind::YesNo, QStringLiteral("确认"), QMessageBox::Question, text,
                  {{QStringLiteral("是(&Y)"), QMessageBox::YesRole, IDYES},
                   {QStringLiteral("不(&N)"), QMessageBox::NoRole, IDNO}},
                  0, 1);
}

int ShowError(const QString &text)
{
    return RunBox(MsgDlg::BoxKind::Error, QStringLiteral("错误"), QMessageBox::Critical, text,
                  {{OkText, QMessageBox::AcceptRole, IDOK}}, 0, 0);
}

void MsgDlg::SetScriptedAnswerer(Answerer answerer)
{
    ScriptedAnswerer() = std::move(answerer);
}
