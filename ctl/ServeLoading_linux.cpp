// serve from the module velkast-serve beside the program (Linux): the libraries serve links are
// loaded only when it serves. The module is built from the same sources as the program, so a Call
// and the Failure it throws cross between them as they are.
#include "Commands.h"
#include "Failure.h"

#include <QCoreApplication>
#include <QFile>

#include <dlfcn.h>

namespace velkast::ctl {

void serveOutputs(const Call& call)
{
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/velkast-serve.so");
    // Kept loaded until the program ends: serve's objects live until then.
    void* module = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    const auto serve =
        module ? reinterpret_cast<void (*)(const Call&)>(::dlsym(module, "velkastServeOutputs")) : nullptr;
    if (!serve)
        throw Failure{Outcome::Io,
                      QStringLiteral("serve cannot be loaded: %1").arg(QString::fromLocal8Bit(::dlerror()))};
    serve(call);
}

} // namespace velkast::ctl
