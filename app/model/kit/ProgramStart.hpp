#pragma once

// The one way the program starts another program through Qt: the child takes signals as any
// program does (platform/ChildProcess), set by the QProcess's child-process modifier, which runs
// in the child before the program is executed. No system() or popen(): they keep the mask.

#include <QString>
#include <QStringList>

class QProcess;

namespace tesk::app {

// Makes `process` start its child with no signal blocked; before its start().
void takeSignalsAsAnyProgram(QProcess& process);
// Starts `program` detached, with no signal blocked; false where it could not be started. Qt 6.4's
// startDetached does not apply the child-process modifier (later Qt versions do): there the
// watch's atfork handler unblocks the ending signals in the child it forks.
bool startDetachedProgram(const QString& program, const QStringList& arguments, qint64* pid = nullptr);

} // namespace tesk::app
