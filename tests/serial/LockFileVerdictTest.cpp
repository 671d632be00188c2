/*
 * Judges made-up lock files with judgeLockFile and compares both the meaning and the exact wording
 * of the reason. Each row of one table supplies the content, age, owner and removability; fixed
 * lookups take the place of the system's process and user tables, so the outcome doesn't depend on
 * what runs on the machine. The expected sentences are built first from the same path the rows
 * pass in, then one loop judges row after row.
 */
#include "LockFileVerdict_p.h"
#include "SerialTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>

using namespace velkast::serial;

namespace {

constexpr pid_t live = 812;

// Only 812 lives, so 4242 in the rows below counts as ended. User 1000 is called "ana" and any
// other id comes back as digits: owner 0 would give "0", so the "root" in the expected texts
// cannot come from this lookup.
const LockFileLookups system{
    [](pid_t pid) { return pid == live; },
    [](pid_t pid) { return QStringLiteral("process %1, minicom").arg(pid); },
    [](uid_t uid) { return uid == 1000 ? QStringLiteral("ana") : QString::number(uid); },
};

QByteArray binaryPid(std::int32_t pid)
{
    // Sized up front because the number contains zero bytes: 812 is 0x0000032C, which a
    // little-endian machine stores as 2C 03 00 00. Building the array from a C string would stop
    // at the first zero.
    QByteArray bytes(sizeof pid, '\0');
    std::memcpy(bytes.data(), &pid, sizeof pid);
    return bytes;
}

// What each lock file means, whoever looks: the process it names, its age, its readability and
// whether this user may remove it decide; the system is asked only whether a process lives and what
// it and the file's owner are called.
TEST(LockFileVerdict, EachFindingHasItsMeaningAndReason)
{
    using Meaning = LockFileVerdict::Meaning;
    const QString path = QStringLiteral("/run/lock/LCK..ttyUSB0");
    const QString held = QStringLiteral("held by another program (process 812, minicom)");
    const QString young = QStringLiteral("held by another program (lock file %1 names no process; it counts "
                                         "as stale 30 s after it was written)")
                              .arg(path);
    // The three-argument arg() fills all places in one pass, so a percent sign inside an inserted
    // text is not taken for another place.
    const auto foreign = [&path](const char* what, const char* who) {
        return QStringLiteral("stale lock file %1 (%2) cannot be removed by this user; %3 can remove it")
            .arg(path, QString::fromUtf8(what), QString::fromUtf8(who));
    };
    struct Case {
        const char* what;
        std::optional<QByteArray> content;
        qint64 age;
        uid_t owner;
        bool mayRemove;
        Meaning meaning;
        QString why;
    };
    // No value means the content could not be read; an empty QByteArray means it was read and held
    // nothing. The rows expect different meanings for the two.
    const std::optional<QByteArray> unreadable;
    // The ages 29 and 30 pin the limit: at 29 a file naming no process still holds the port, at 30
    // it is already stale. A named process overrides age: 812 holds at 3600, 4242 is replaced at
    // 0.
    for (const Case& c : {
             Case{"UUCP's form, live", QByteArray("       812\n"), 0, 0, true, Meaning::Held, held},
             Case{"QLockFile's form, live", QByteArray("812\nVelkast\nhost\n"), 0, 0, true, Meaning::Held,
                  held},
             Case{"the binary form, live", binaryPid(live), 0, 0, true, Meaning::Held, held},
             Case{"live, old and not removable", QByteArray("812\n"), 3600, 0, false, Meaning::Held, held},
             Case{"dead, removable", QByteArray("4242\n"), 0, 0, true, Meaning::Replaced, {}},
             Case{"dead, root's", QByteArray("4242\n"), 0, 0, false, Meaning::StaleForeign,
                  foreign("process 4242 has ended", "root")},
             Case{"dead, another user's", QByteArray("4242\n"), 0, 1000, false, Meaning::StaleForeign,
                  foreign("process 4242 has ended", "its owner ana or root")},
             Case{"names no process, new", QByteArray("garbage"), 0, 0, true, Meaning::NamesNoProcess, young},
             Case{"empty, being written", QByteArray(), 29, 0, true, Meaning::NamesNoProcess, young},
             Case{"names no process, stale", QByteArray("garbage"), 30, 0, true, Meaning::Replaced, {}},
             Case{"names no process, stale, not removable", QByteArray("garbage"), 60, 0, false,
                  Meaning::StaleForeign, foreign("it names no process", "root")},
             Case{"unreadable, new", unreadable, 0, 0, true, Meaning::Unreadable,
                  QStringLiteral("held by another program (lock file %1 cannot be read by this user)")
                      .arg(path)},
             Case{"unreadable, stale", unreadable, 60, 0, true, Meaning::Replaced, {}},
             Case{"unreadable, stale, not removable", unreadable, 60, 1000, false, Meaning::StaleForeign,
                  foreign("it cannot be read", "its owner ana or root")},
         }) {
        SCOPED_TRACE(c.what);
        const LockFileVerdict verdict = judgeLockFile({path, c.content, c.age, c.owner, c.mayRemove}, system);
        EXPECT_EQ(verdict.meaning, c.meaning);
        // Replaced rows expect an empty reason.
        EXPECT_EQ(verdict.why, c.why);
    }
}

} // namespace
