#pragma once

#include <QWidget>

#include <string>

class QPlainTextEdit;

// The options dialog's page "局域网": other subnets the search probes, one
// range a line.
class LanPage final : public QWidget {
    Q_OBJECT
public:
    explicit LanPage(QWidget *parent = nullptr);

    std::string RangesText() const;
    void SetRangesText(const std::string &text);

private:
    QPlainTextEdit *Edt_Ranges = nullptr;
};
