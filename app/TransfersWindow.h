#pragma once

#include <QString>
#include <QWidget>

#include <map>

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// What one row of the transfers' window shows. Every text here is plain:
// received names reach only plain-text cells.
struct TransferRow {
    enum Button : unsigned {
        Receive = 1,
        Decline = 2,
        Cancel = 4,
        OpenFolder = 8,
        SaveAs = 16,
    };
    QString name;
    QString size;
    QString peer;
    QString state;
    int permille = 0;
    QString speed;
    QString timeLeft;
    unsigned buttons = 0;
};

// The window "文件传输": one row per transfer, both ways, and below them the
// buttons, enabled as they apply to the selected row (the newest row is
// selected as it comes). Non-modal; closing it only hides it.
class TransfersWindow final : public QWidget {
    Q_OBJECT
public:
    explicit TransfersWindow(QWidget *parent = nullptr);

    // Adds the row of key, or shows it anew.
    void SetRow(const QString &key, const TransferRow &row);
    // Shows the window, raised, without taking the focus from the user's typing.
    void ShowRows();

Q_SIGNALS:
    void clicked(const QString &key, TransferRow::Button button);

private:
    struct Shown {
        QTreeWidgetItem *item = nullptr;
        unsigned buttons = 0;
    };
    QTreeWidgetItem *ItemOf(const QString &key);
    // The buttons as the selected row allows.
    void EnableButtons();
    void Press(TransferRow::Button button);

    QTreeWidget *m_rows;
    std::map<QString, Shown> m_shown;
    std::map<TransferRow::Button, QPushButton *> m_buttons;
};
