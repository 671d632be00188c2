// What a station's Windows service is made of, in process on every platform: serve's command line
// as the service gets it (read back by serve as the call gave it, quoted so that no argument becomes
// two), the virtual account's identifier, and the log's two files.
#include "Call.h"
#include "ServiceCommandLine.h"
#include "ServiceLog.h"
#include "ServiceNames.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <variant>

using namespace velkast::ctl;

namespace {

// Puts the program's name in front, since parseCall takes the whole argument list. A usage fault
// is recorded as a non-fatal failure and an empty Call comes back, so the caller runs on; ASSERT_
// macros cannot be used in a function that returns a value.
Call parsed(const QStringList& arguments)
{
    const ParsedCall call = parseCall(QStringList{QStringLiteral("velkast-ctl")} + arguments);
    if (const auto* fault = std::get_if<UsageFault>(&call))
        ADD_FAILURE() << fault->message.toStdString();
    return std::holds_alternative<Call>(call) ? std::get<Call>(call) : Call{};
}

// Windows' rules for a command line (CommandLineToArgvW), to read windowsCommandLine's back.
QStringList splitWindowsCommandLine(const QString& line)
{
    QStringList arguments;
    QString current;
    bool inQuotes = false;
    // Tells an empty argument from a mere gap: in `a "" b` the quotes set it while current stays
    // empty, so "" is kept, whereas a second blank in a row adds nothing.
    bool any = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == u'\\') {
            qsizetype n = 0;
            while (i < line.size() && line[i] == u'\\') {
                ++n;
                ++i;
            }
            // Backslashes are special only before a quote: each pair gives one, and an odd one
            // left over makes the quote literal. Five and a quote give two backslashes and a
            // quote; two and a quote give one backslash and open or close the quoting. The loop's
            // own ++i then passes the quote.
            if (i < line.size() && line[i] == u'"') {
                current += QString(n / 2, u'\\');
                if (n % 2)
                    current += u'"';
                else
                    inQuotes = !inQuotes;
            } else {
                current += QString(n, u'\\');
                // The run was read one character too far; without this step the loop's ++i would
                // skip the character after it.
                --i;
            }
            any = true;
        } else if (c == u'"') {
            inQuotes = !inQuotes;
            any = true;
        } else if ((c == u' ' || c == u'\t') && !inQuotes) {
            if (any)
                arguments << current;
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    // No blank follows the last argument, so it is added here.
    if (any)
        arguments << current;
    return arguments;
}

} // namespace

TEST(StationService, ServeReadsTheServicesCommandLineAsInstallWasGivenIt)
{
    const QStringList cases[] = {
        {"--station", "hall"},
        {"--station",
         "hall",
         "--port",
         "COM3",
         "--timeout",
         "2.5",
         "--retries",
         "0",
         "--broker",
         "mqtts://broker.example:8883",
         "--username",
         "plant",
         "--base-topic",
         "site/a",
         "--discovery-prefix",
         "ha",
         "--no-discovery",
         "--modbus",
         "0.0.0.0:502",
         "--modbus-allow",
         "10.0.0.0/8",
         "--modbus-unit",
         "1"},
        {"--station", "yard", "--no-mqtt", "--modbus", "1502"},
    };
    for (const QStringList& options : cases) {
        SCOPED_TRACE(options.join(u' ').toStdString());
        Call install = parsed(QStringList{"service", "install"} + options);
        const QStringList arguments = serveArguments(install);
        ASSERT_EQ(arguments.first(), QStringLiteral("serve"));
        Call serve = parsed(arguments);
        // The command is the one field meant to differ; with it made equal, the whole calls can be
        // compared.
        install.command = Command::Serve;
        EXPECT_TRUE(serve == install) << arguments.join(u' ').toStdString();
    }
}

TEST(StationService, FilesOnTheServicesCommandLineAreAbsolute)
{
    const Call install = parsed(
        {"service", "install", "--station", "hall", "--password-file", "pw.txt", "--cafile", "certs/ca.pem"});
    const QStringList arguments = serveArguments(install);
    for (const char* option : {"--password-file", "--cafile"}) {
        const qsizetype at = arguments.indexOf(QLatin1String(option));
        // Must be fatal: with at = -1 the next line would take the first argument for the path.
        ASSERT_GE(at, 0) << option;
        EXPECT_TRUE(QDir::isAbsolutePath(QDir::fromNativeSeparators(arguments[at + 1])))
            << arguments[at + 1].toStdString();
    }
}

TEST(StationService, EachArgumentOfTheCommandLineComesBackWhole)
{
    const struct {
        QStringList arguments;
        // A backslash is doubled only where a quote comes after it: `C:\dir with space\` ends in
        // two before its closing quote, while `plain\path\` needs no quotes and stays as it is.
        // Two backslashes and a quote become five and a quote.
        const char* line;
    } cases[] = {
        {{"C:\\Program Files\\Velkast\\velkast-ctl.exe", "serve"},
         R"("C:\Program Files\Velkast\velkast-ctl.exe" serve)"},
        {{"a", "", "b"}, R"(a "" b)"},
        {{"say \"hi\""}, R"("say \"hi\"")"},
        {{"C:\\dir with space\\"}, R"("C:\dir with space\\")"},
        {{"back\\\\\"slash"}, R"("back\\\\\"slash")"},
        {{"tab\there"}, "\"tab\there\""},
        {{"x\" --password-file evil"}, R"("x\" --password-file evil")"},
        {{"plain\\path\\"}, R"(plain\path\)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const QString line = windowsCommandLine(c.arguments);
        EXPECT_EQ(line, QString::fromUtf8(c.line));
        // The text above pins the form; this shows that the form still means the same arguments.
        EXPECT_EQ(splitWindowsCommandLine(line), c.arguments);
    }
}

TEST(StationService, TheVirtualAccountsIdentifierIsWindowsOwn)
{
    // As Windows gives it for the services it ships (sc showsid).
    EXPECT_EQ(virtualAccountSid(QStringLiteral("TrustedInstaller")),
              QStringLiteral("S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"));
    // The name's case does not matter, as on Windows.
    EXPECT_EQ(virtualAccountSid(QStringLiteral("velkast-serve-hall")),
              virtualAccountSid(QStringLiteral("VELKAST-SERVE-HALL")));
    EXPECT_EQ(serviceName(QStringLiteral("hall")), QStringLiteral("velkast-serve-hall"));
    EXPECT_EQ(virtualAccount(serviceName(QStringLiteral("hall"))),
              QStringLiteral("NT SERVICE\\velkast-serve-hall"));
}

TEST(StationService, TheLogKeepsItsNewestLinesInTwoBoundedFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("velkast-serve-hall.log"));
    // Small enough that lines must be lost: even without their time stamps the 40 notes take 10 ×
    // 20 + 30 × 21 = 830 bytes, more than two files of 400.
    const qint64 limit = 400;
    {
        // The block ends the log's life before its files are read.
        serve::ServiceLog log(path, limit);
        ASSERT_TRUE(log.isOpen());
        for (int i = 0; i < 40; ++i)
            log.write(QStringLiteral("velkast-ctl: note %1").arg(i));
    }
    QFile newest(path);
    QFile older(path + QStringLiteral(".1"));
    ASSERT_TRUE(newest.open(QIODevice::ReadOnly));
    ASSERT_TRUE(older.open(QIODevice::ReadOnly));
    // The older file goes first, so that the notes run in the order written, across the change of
    // file too.
    const QByteArray both = older.readAll() + newest.readAll();
    EXPECT_LE(newest.size(), limit);
    EXPECT_LE(older.size(), limit);
    // The last note, whole, at the end; every line time-stamped and whole; nothing older than the
    // oldest line kept out of order.
    EXPECT_TRUE(both.endsWith("velkast-ctl: note 39\n"));
    // The first note kept may have any number, as earlier ones are gone; from there each must be
    // one more than the last, so a lost or repeated note fails.
    int previous = -1;
    for (const QByteArray& line : both.split('\n')) {
        if (line.isEmpty())
            continue;
        const qsizetype at = line.indexOf(" velkast-ctl: note ");
        // Above 0, not just found: something, the time stamp, must stand before the text.
        ASSERT_GT(at, 0) << line.toStdString();
        // 19 is the length of the text searched for, so only the number is left to read.
        const int note = line.mid(at + 19).toInt();
        EXPECT_EQ(note, previous < 0 ? note : previous + 1);
        previous = note;
    }
}
