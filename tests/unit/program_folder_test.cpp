/*
 * Checks which folder the program takes its pictures from, on a throwaway install tree. The
 * fixture lays out a bare program folder below the prefix, tests add "Img" folders as a case needs
 * them, and DataFolder must return the program's folder, or the installed data folder when only
 * that one holds "Img".
 */
#include "util/ProgramFolder.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A prefix with the program's folder in it, as an install lays it out.
class ProgramFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_prefix.isValid());
        m_program = m_prefix.filePath(QStringLiteral("libexec/mirelo-chat"));
        ASSERT_TRUE(QDir().mkpath(m_program));
        // cleanPath folds ".." steps as text, so the paths compare plainly although this folder
        // does not exist yet.
        m_installedData = QDir::cleanPath(m_program + QLatin1Char('/') + InstalledDataFolderFromProgram());
    }

    static void MakeImageFolder(const QString &folder) { ASSERT_TRUE(QDir(folder).mkpath(QStringLiteral("Img"))); }

    QTemporaryDir m_prefix;
    QString m_program;
    QString m_installedData;
};

TEST_F(ProgramFolderTest, InstalledDataLiesInsideThePrefix)
{
    EXPECT_TRUE(m_installedData.startsWith(m_prefix.path() + QLatin1Char('/'))) << m_installedData.toStdString();
    EXPECT_NE(m_installedData, m_program);
}

TEST_F(ProgramFolderTest, PicturesBesideTheProgramComeFirst)
{
    MakeImageFolder(m_program);
    MakeImageFolder(m_installedData);
    EXPECT_EQ(DataFolder(m_program), m_program);
}

TEST_F(ProgramFolderTest, InstalledProgramFindsItsDataFolder)
{
    MakeImageFolder(m_installedData);
    EXPECT_EQ(DataFolder(m_program), m_installedData);
    // A trailing slash on the input must not change the result.
    EXPECT_EQ(DataFolder(m_program + QLatin1Char('/')), m_installedData);
}

TEST_F(ProgramFolderTest, WithoutPicturesAnywhereTheProgramFolderIsKept)
{
    // An empty data folder carries nothing either.
    ASSERT_TRUE(QDir().mkpath(m_installedData));
    EXPECT_EQ(DataFolder(m_program), m_program);
}

} // namespace
