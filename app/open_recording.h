#pragma once
// File > Open Recording... and `motlin [--since TIME] [--until TIME] FOLDER`: a recording folder's
// files read as one capture over a time range, by the window's capture loader.

#include <string>

namespace motlin {

class TfrmMain;

// Asks for the folder and the range, then opens them.
void OpenRecordingCommand(TfrmMain& w);

// `folder` as the system names it; `since` and `until` are TIME texts, empty for an open end.
// Raises "bad time ..." for a time that cannot be read and the folder's error when it cannot be
// listed, before anything changes.
void OpenRecording(TfrmMain& w, const std::string& folder, const std::string& since,
                   const std::string& until);

} // namespace motlin
