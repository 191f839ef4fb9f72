/*
 * Lays out an explanatory label above a multi-line editor at fixed positions and hands the
 * editor's text in and out as it stands, leaving the checking of the ranges to the caller. Both
 * widgets are children of the page, so Qt deletes them with it.
 */
#include "settings/LanPage.h"

#include <QLabel>
#include <QPlainTextEdit>

LanPage::LanPage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("Tab_Lan"));
    auto *label = new QLabel(QStringLiteral("搜索局域网好友时也探测这些地址，每行一个：\n"
                                            "网络如 10.1.2.0/24，或起止地址如\n"
                                            "10.1.2.1-10.1.2.50，共最多 4096 个地址。"),
                             this);
    label->setObjectName(QStringLiteral("Label3"));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(10, 6, 300, 56);
    Edt_Ranges = new QPlainTextEdit(this);
    Edt_Ranges->setObjectName(QStringLiteral("Edt_Ranges"));
    Edt_Ranges->setAccessibleName(QStringLiteral("局域网范围"));
    Edt_Ranges->setGeometry(10, 64, 300, 98);
    // Tab moves the focus on instead of typing a tab into the text.
    Edt_Ranges->setTabChangesFocus(true);
}

std::string LanPage::RangesText() const
{
    return Edt_Ranges->toPlainText().toStdString();
}

void LanPage::SetRangesText(const std::string &text)
{
    Edt_Ranges->setPlainText(QString::fromStdString(text));
}
