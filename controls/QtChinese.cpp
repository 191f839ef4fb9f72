/*
 * Sets the Chinese default locale, installs Qt's Chinese texts, and puts a proxy model between the
 * file dialog and its file system model. The proxy asks for the default locale at each cell, so
 * its dates and sizes are Chinese even when the translations fail to load.
 */
#include "controls/QtChinese.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>

namespace {

constexpr int SizeColumn = 1;
constexpr int DateColumn = 3;
const QSize FileDialogSize(760, 480);

// The file system model's dates and sizes, told again in the default locale.
class FileDatesInLocale final : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex &index, int role) const override
    {
        const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
        if (role != Qt::DisplayRole || !files)
            return QIdentityProxyModel::data(index, role);
        const QModelIndex file = mapToSource(index);
        if (index.column() == DateColumn)
            return QLocale().toString(files->lastModified(file), QLocale::ShortFormat);
        // A folder's size cell falls through to the model's own text.
        if (index.column() == SizeColumn && !files->isDir(file))
            return QLocale().formattedDataSize(files->size(file));
        return QIdentityProxyModel::data(index, role);
    }
};

} // namespace

bool LoadQtChineseTranslations(QCoreApplication &application)
{
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    // installTranslator() takes no ownership: the application, as parent, deletes the translator.
    translator->setParent(&application);
    return QCoreApplication::installTranslator(translator.release());
}

void PrepareFileDialog(QFileDialog &dialog)
{
    dialog.setProxyModel(new FileDatesInLocale(&dialog));
    // The larger of each dimension wins: 900 by 400 becomes 900 by 480.
    dialog.resize(dialog.size().expandedTo(FileDialogSize));
}
