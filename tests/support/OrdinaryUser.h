#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace velkast::test {

// The ordinary user that tests run programs as: nobody, without groups.
inline constexpr unsigned nobodyId = 65534;

// Why this process cannot start another as the ordinary user; empty when it can.
QString whyNoOrdinaryUser();

// What a program started as the ordinary user needs of ours, in a folder that user can reach: the
// checkout and the build tree may lie in a folder that only we can enter (a clone under /root, or a
// folder of mode 0700), so the user gets copies of the program and of the leak checker's suppressions.
class OrdinaryUserFiles {
public:
    // The folder is made below `parent`, the system's temporary folder unless a test hides that one.
    explicit OrdinaryUserFiles(const QString& parent = {});

    // A copy of the file, readable and executable by anyone; its path.
    QString copy(const QString& file);

    // The environment for the program: the leak checker's suppressions (LSAN_OPTIONS) pointed at a
    // copy the user can read.
    QProcessEnvironment environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment());

    // setpriv's arguments that run `program` as the ordinary user.
    static QStringList setprivArguments(const QString& program);

private:
    QTemporaryDir folder_;
};

} // namespace velkast::test
