/*
 * Sets up a QProcess so that its child unblocks signals before it runs, and starts programs
 * detached through a local QProcess prepared that way first.
 */
#include "app/model/kit/ProgramStart.hpp"

#include "platform/ChildProcess.hpp"

#include <QProcess>

namespace tesk::app {

void takeSignalsAsAnyProgram(QProcess& process) { process.setChildProcessModifier([] { unblockEverySignalInTheChild(); }); }

bool startDetachedProgram(const QString& program, const QStringList& arguments, qint64* pid) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    takeSignalsAsAnyProgram(process);
    return process.startDetached(pid);
}

} // namespace tesk::app
