#pragma once

#include <QFile>
#include <QString>

namespace velkast::ctl::serve {

// A service's notes in a file of its own, each line time-stamped, kept to two files of at most
// `limit` bytes: when the next line would not fit, the file's lines move to `path`.1 (what was there
// goes) and the file starts empty. Both files are rewritten in place, never renamed or made anew, so
// that an account allowed to write just those two files can keep them, and each keeps its own access
// rights. Lines it cannot write are dropped: a note must never stop the station.
class ServiceLog {
public:
    static constexpr qint64 defaultLimit = 1024 * 1024;

    explicit ServiceLog(const QString& path, qint64 limit = defaultLimit);

    bool isOpen() const { return file_.isOpen(); }
    void write(const QString& line);

private:
    void rotate();

    QFile file_;
    qint64 limit_;
};

} // namespace velkast::ctl::serve
