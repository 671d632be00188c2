// The modem lines' stand-in that the Windows checks load into wine: on a pseudo-terminal it answers as a
// port with CTS, DSR and CD on, and keeps DTR and RTS as set; elsewhere it changes nothing.

#include "PseudoTerminal.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

using namespace velkast::test;

namespace {

using IoctlFunction = int (*)(int, unsigned long, ...);

class PtyModemLines : public ::testing::Test {
protected:
    void SetUp() override
    {
        library_ = dlopen(VELKAST_PTY_MODEM_LINES, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        standIn_ = reinterpret_cast<IoctlFunction>(dlsym(library_, "ioctl"));
        ASSERT_NE(standIn_, nullptr) << dlerror();
        device_ = open(terminal_.devicePath().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(device_, 0);
    }
    void TearDown() override
    {
        if (device_ >= 0)
            close(device_);
        if (library_ != nullptr)
            dlclose(library_);
    }

    int lines()
    {
        int lines = 0;
        EXPECT_EQ(standIn_(device_, TIOCMGET, &lines), 0);
        return lines;
    }

    PseudoTerminal terminal_;
    void* library_ = nullptr;
    IoctlFunction standIn_ = nullptr;
    int device_ = -1;
};

TEST_F(PtyModemLines, PseudoTerminalRefusesTheModemLinesWithoutIt)
{
    // What the stand-in is for: if the kernel ever answers, it is no longer needed.
    int lines = 0;
    EXPECT_EQ(ioctl(device_, TIOCMGET, &lines), -1);
    EXPECT_EQ(errno, ENOTTY);
}

TEST_F(PtyModemLines, AnswersAsAConnectedModemAndKeepsWhatTheProgramSets)
{
    EXPECT_EQ(lines() & (TIOCM_CTS | TIOCM_DSR | TIOCM_CD), TIOCM_CTS | TIOCM_DSR | TIOCM_CD);

    int both = TIOCM_DTR | TIOCM_RTS;
    ASSERT_EQ(standIn_(device_, TIOCMBIC, &both), 0);
    EXPECT_EQ(lines(), TIOCM_CTS | TIOCM_DSR | TIOCM_CD);

    int dtr = TIOCM_DTR;
    ASSERT_EQ(standIn_(device_, TIOCMBIS, &dtr), 0);
    EXPECT_EQ(lines(), TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_DTR);

    // A program sets only its own lines: the modem's stay on whatever it asks.
    int rtsAndNoCd = TIOCM_RTS;
    ASSERT_EQ(standIn_(device_, TIOCMSET, &rtsAndNoCd), 0);
    EXPECT_EQ(lines(), TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RTS);
}

TEST_F(PtyModemLines, PassesEverythingElseOn)
{
    // Another request on the pseudo-terminal: the kernel's own answer.
    int queued = -1;
    ASSERT_EQ(standIn_(device_, FIONREAD, &queued), 0);
    EXPECT_EQ(queued, 0);

    // The modem lines of what is no pseudo-terminal: refused, as without the stand-in.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    int lines = 0;
    EXPECT_EQ(standIn_(pipeEnds[0], TIOCMGET, &lines), -1);
    EXPECT_EQ(errno, ENOTTY);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
}

} // namespace
