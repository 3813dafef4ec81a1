#pragma once
// Paths are bytes: what the command line, the settings and the recording hold is kept as given
// and handed to the system unchanged. Only for showing is it turned into text, where bytes that
// are not UTF-8 read as \xHH instead of becoming replacement characters nobody can type back.

#include <QString>

#include <string>
#include <string_view>

namespace motlin {

// `bytes` as text: UTF-8 sequences as their characters, every other byte as \xHH.
[[nodiscard]] QString PathText(std::string_view bytes);

// A name Qt gave (a file dialog's) as the bytes the system knows it by.
[[nodiscard]] std::string LocalPath(const QString& path);

} // namespace motlin
