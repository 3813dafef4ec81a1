#pragma once
// SIGTERM and SIGINT end the program through its event loop, so that the window's destructor runs
// and a recording leaves its last file complete. Nothing is asked: nobody may be there to answer.

class QObject;

namespace motlin {

void QuitOnTerminationSignals(QObject* parent);

} // namespace motlin
