#pragma once
// SIGTERM, SIGINT and SIGHUP end the program without a question: nobody may be there to answer
// (a logout, a service stop, a script's kill). The handler only wakes the window's thread, which
// runs `end` from whatever event loop is running, a modal box's included.

#include <functional>

class QObject;

namespace motlin {

// `end` gets the signal's number; it is expected not to return (the window's EndWithoutQuestion).
void EndOnTerminationSignals(QObject* parent, std::function<void(int signal)> end);

} // namespace motlin
