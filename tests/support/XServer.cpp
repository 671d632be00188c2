/*
 * Starts an Xvfb process, learns over a pipe which display it took, and runs the googletest suite
 * in a Qt application on that display. The constructor returns only once the number is known,
 * because the environment must name the display before QGuiApplication is built.
 */
#include "XServer.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace velkast::test {

XServer::XServer()
{
    // Xvfb picks a free display and writes its number to the pipe once it is ready.
    int ready[2];
    if (::pipe(ready) != 0)
        throw std::runtime_error("pipe");
    const std::string fd = std::to_string(ready[1]);
    std::vector<std::string> args{"Xvfb", "-displayfd",  fd,          "-screen",
                                  "0",    "1024x768x24", "-nolisten", "tcp"};
    // These pointers lead into the strings of args, so args must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, ready[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    if (spawned != 0) {
        ::close(ready[0]);
        throw std::runtime_error("Xvfb could not be started");
    }

    std::string number;
    // With the parent's write end closed, an Xvfb that exits early gives end of file and ends the
    // loop. The 10 seconds apply to each wait, not to the whole number. For "99" and a line feed,
    // number becomes "99" and display_ ":99".
    pollfd readable{ready[0], POLLIN, 0};
    while (::poll(&readable, 1, 10000) > 0) {
        char c;
        if (::read(ready[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    ::close(ready[0]);
    if (number.empty())
        throw std::runtime_error("Xvfb did not report its display");
    display_ = QStringLiteral(":") + QString::fromStdString(number);
}

XServer::~XServer()
{
    // A pid of -1 would make kill signal every process it may. The wait reaps the child.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

int runTestsOnPrivateXServer(int argc, char** argv)
{
    std::unique_ptr<XServer> server;
    try {
        server = std::make_unique<XServer>();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    qputenv("DISPLAY", server->display().toUtf8());
    // Qt wants a private runtime folder; test machines often have none.
    QTemporaryDir runtimeFolder;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeFolder.path()));
    qputenv("QT_QPA_PLATFORM", "xcb");
    // The inner block destroys the application while its server and runtime folder still exist.
    int result = 0;
    {
        QGuiApplication application(argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}

} // namespace velkast::test
