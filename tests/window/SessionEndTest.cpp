// The program told to end while its window is still open, as Windows ends a session.
#include "WindowFixture.h"

#include "PortSetting.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

namespace velkast::test {
namespace {

class SessionEnd : public WindowFixture {
protected:
    void SetUp() override
    {
        start();
        form->show();
    }

    // What Qt does on Windows inside WM_ENDSESSION: it emits aboutToQuit with the windows still open,
    // then asks the loop to quit, which closes them (the process is usually gone before that).
    static void endSession()
    {
        const int aboutToQuit = QCoreApplication::staticMetaObject.indexOfSignal("aboutToQuit()");
        QCoreApplication::instance()->qt_metacall(QMetaObject::InvokeMetaMethod, aboutToQuit, nullptr);
        quit();
    }

    // An ordinary end: the loop is asked to quit, which closes the windows, and returns.
    static void quit()
    {
        QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        QApplication::exec();
    }
};

TEST_F(SessionEnd, StoresThePortAndClosesItOnceAsTheWindowsDestructionWould)
{
    openCom3();
    select("COM5");
    endSession();
    EXPECT_EQ(readPortSetting(iniPath), "COM5");
    EXPECT_FALSE(portOpen());
    EXPECT_EQ(log(), QStringList{"COMPORT OPEN OK"}); // closed without a line, as at destruction

    // Stored once: the destruction that follows writes nothing.
    select("COM3");
    form.reset();
    EXPECT_EQ(readPortSetting(iniPath), "COM5");
}

TEST_F(SessionEnd, AFailedWriteShowsNoMessageBoxThenOrAtDestruction)
{
    ASSERT_TRUE(QDir().mkdir(iniPath)); // a folder in the file's place cannot be written, not even by root
    openCom3();
    endSession(); // the fixture fails the test on any message box
    EXPECT_FALSE(portOpen());
    form.reset();
}

TEST_F(SessionEnd, AnOrdinaryEndLeavesThePortToTheDestruction)
{
    select("COM5");
    quit();
    EXPECT_FALSE(QFile::exists(iniPath));
    form.reset();
    EXPECT_EQ(readPortSetting(iniPath), "COM5");
}

} // namespace
} // namespace velkast::test
