#pragma once
// Packets that are in no file when the program is ended (a signal, Cancel on the error report,
// the Id counter at its top) go to a recovery capture instead of being lost:
// $XDG_STATE_HOME/motlin/recovered/motlin-<UTC>.mtq (~/.local/state/... without the variable).

#include "store/vell_buf_dataset.h"

#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <string>

namespace motlin {

// The folder recovery captures go to; not created here.
[[nodiscard]] std::string RecoveryFolder();

// True when the recovery folder holds at least one .mtq file.
[[nodiscard]] bool RecoveryCapturesWaiting();

// Writes the rows of each table in `parts`, in order, as one ordinary capture in the recovery
// folder (made when missing), `nextPacketId` in its header. The tables share one field list (all
// are packet tables). An existing file is never replaced: a name taken in the same second gets
// "-2", "-3", ... Returns the new file's path; a failure raises an Error that names the file and
// the system's reason.
[[nodiscard]] std::string WriteRecoveryCapture(std::initializer_list<const TVellBufDataset*> parts,
                                               std::int32_t nextPacketId,
                                               std::time_t now = std::time(nullptr));

} // namespace motlin
