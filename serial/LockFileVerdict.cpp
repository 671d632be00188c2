/*
 * Judges from a lock file's content, age and owner whether it keeps a device from use. The content
 * is first turned into a process number; a live process holds the device whatever the file's age,
 * and a file that gives no number counts as held only while young. What passes both tests is
 * stale.
 */
#include "LockFileVerdict_p.h"

#include "DeviceReasons_p.h"

#include <cstdint>
#include <cstring>

namespace velkast::serial {

std::optional<pid_t> lockFilePid(const QByteArray& content)
{
    const QByteArray firstLine = content.left(content.indexOf('\n')).trimmed();
    bool isNumber = false;
    const int pid = firstLine.toInt(&isNumber);
    if (isNumber)
        return pid;
    // Text is tried first because "812\n" is four bytes too and must give 812; only four bytes
    // that give no number are read as a binary one, in this machine's byte order.
    if (content.size() == 4) {
        std::int32_t binaryPid = 0;
        std::memcpy(&binaryPid, content.constData(), sizeof binaryPid);
        return binaryPid;
    }
    return std::nullopt;
}

LockFileVerdict judgeLockFile(const LockFile& file, const LockFileLookups& system)
{
    using Meaning = LockFileVerdict::Meaning;
    const bool readable = file.content.has_value();
    const std::optional<pid_t> pid = readable ? lockFilePid(*file.content) : std::nullopt;
    if (pid && system.isAlive(*pid))
        return {Meaning::Held, heldBy(system.processText(*pid))};
    // An ended process makes its file stale at once, however new; without a number only age can
    // tell, and a file exactly at the limit is already stale.
    if (!pid && file.ageSeconds < lockFileStaleAfterSeconds) {
        if (readable)
            return {Meaning::NamesNoProcess,
                    QStringLiteral("held by another program (lock file %1 names no process; it counts as "
                                   "stale %2 s after it was written)")
                        .arg(file.path)
                        .arg(lockFileStaleAfterSeconds)};
        return {Meaning::Unreadable,
                QStringLiteral("held by another program (lock file %1 cannot be read by this user)")
                    .arg(file.path)};
    }
    if (file.mayRemove)
        return {};
    const QString what = !readable ? QStringLiteral("it cannot be read")
                         : pid     ? QStringLiteral("process %1 has ended").arg(*pid)
                                   : QStringLiteral("it names no process");
    const QString who = file.owner == 0
                            ? QStringLiteral("root")
                            : QStringLiteral("its owner %1 or root").arg(system.userName(file.owner));
    return {Meaning::StaleForeign,
            QStringLiteral("stale lock file %1 (%2) cannot be removed by this user; %3 can remove it")
                .arg(file.path, what, who)};
}

} // namespace velkast::serial
