/*
 * Loads the identity through a shared library opened at run time, turning a failure to load into a
 * result with a notice.
 */
#include "link/IdentityModule.h"

#include <QDir>
#include <QLibrary>

IdentityLoad LoadIdentityFromModule(const std::string &folder, const std::string &fileName)
{
    // Kept loaded: what it made lives on in this process.
    QLibrary module(QDir(QString::fromStdString(folder)).filePath(QString::fromLatin1(IdentityModuleName)));
    // resolve() loads the library when needed, so null covers both a missing module and a missing
    // entry.
    const auto load = reinterpret_cast<IdentityModuleFunction>(module.resolve(IdentityModuleEntry));
    if (!load) {
        IdentityLoad failed;
        failed.problem = "无法载入身份模块（" + module.errorString().toStdString() + "），本次运行不使用加密连接。";
        return failed;
    }
    IdentityLoad loaded;
    load(fileName.c_str(), &loaded);
    return loaded;
}
